// URL texts from outside: a URL keeps the text it was made from and parses
// again from its own text; a reference resolves to a URL that stands on its
// own; components compose into a URL that reads back to them;
// percent-encoding undoes decoding.

#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/foundation/URL.h"

namespace {

using pf::URL;

// The base of the reference-resolution examples of RFC 3986 section 5.4.
const URL& exampleBase() {
  static const URL base = *URL::parse("http://a/b/c/d;p?q");
  return base;
}

void readEveryPart(const URL& url) {
  (void)url.scheme();
  (void)url.user();
  (void)url.password();
  (void)url.host();
  (void)url.port();
  (void)url.path();
  (void)url.queryItems();
  (void)url.isFileURL();
  (void)url.hasDirectoryPath();
  (void)url.pathComponents();
  (void)url.lastPathComponent();
  (void)url.pathExtension();
  (void)url.appendingPathComponent("x y");
  (void)url.deletingLastPathComponent();
}

bool sameComponents(const pf::URLComponents& a, const pf::URLComponents& b) {
  return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host && a.port == b.port &&
         a.path == b.path && a.percentEncodedQuery == b.percentEncodedQuery && a.fragment == b.fragment;
}

// Components composed into a text read back from it as they were.
void checkComposes(const pf::URLComponents& components) {
  const auto composed = components.string();
  if (!composed) return;
  const auto url = URL::parse(*composed);
  LW_FUZZ_CHECK(url.has_value());
  LW_FUZZ_CHECK(sameComponents(pf::URLComponents(*url), components));
}

void checkStandsAlone(const URL& url) {
  const auto again = URL::parse(url.absoluteString());
  LW_FUZZ_CHECK(again.has_value());
  LW_FUZZ_CHECK(again->absoluteString() == url.absoluteString());
}

}  // namespace

int lwFuzzURL(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto url = URL::parse(text)) {
    LW_FUZZ_CHECK(url->absoluteString() == text);
    LW_FUZZ_CHECK(url->relativeString() == text);
    checkStandsAlone(*url);
    readEveryPart(*url);
    const pf::URLComponents components(*url);
    (void)components.queryItems();
    checkComposes(components);
  }

  if (const auto resolved = URL::parse(text, exampleBase())) {
    LW_FUZZ_CHECK(resolved->relativeString() == text);
    checkStandsAlone(*resolved);
    readEveryPart(*resolved);
  }

  if (const auto components = pf::URLComponents::parse(text)) (void)components->url();

  if (const auto decoded = pf::percentDecode(text)) {
    const std::string encoded = pf::percentEncode(*decoded, pf::URLCharacterSet::Unreserved);
    LW_FUZZ_CHECK(pf::percentDecode(encoded) == decoded);
  }
  return 0;
}
