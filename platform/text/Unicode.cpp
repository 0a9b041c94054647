#include "platform/text/Unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "platform/foundation/StringValue.h"

namespace pf {
namespace {

// ICU counts in 32-bit lengths; longer text is refused, not cut.
constexpr std::size_t kMaxText = 1u << 30;

using Instance = const icu::Normalizer2* (*)(UErrorCode&);

std::optional<std::string> normalize(std::string_view utf8, Instance instance) {
  if (utf8.size() > kMaxText || !isValidUTF8(utf8)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  icu::UnicodeString normal = normalizer->normalize(text, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> decomposedStringWithCanonicalMapping(std::string_view utf8) {
  return normalize(utf8, &icu::Normalizer2::getNFDInstance);
}

std::optional<std::string> precomposedStringWithCanonicalMapping(std::string_view utf8) {
  return normalize(utf8, &icu::Normalizer2::getNFCInstance);
}

std::optional<std::string> fileSystemRepresentation(std::string_view path) {
  return decomposedStringWithCanonicalMapping(path);
}

UInteger utf16Length(std::string_view utf8) {
  return static_cast<UInteger>(
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))).length());
}

}  // namespace pf
