/*
 * Folds bytes to lower case through one helper, so ordering, equality and copying agree on which
 * names match, and builds URL errors that carry the failing address as text.
 */
#include "platform/network/URLTypes.h"

#include <algorithm>
#include <cctype>

namespace pf {

namespace {
// The inner cast comes first because std::tolower is undefined for negative values other than EOF,
// and a plain char above 0x7F may be negative.
unsigned char lowerByte(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lowerByte(x) < lowerByte(y); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  // Sizes are compared first: std::equal walks b for the length of a and would read past a shorter
  // b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerByte(x) == lowerByte(y); });
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(lowerByte(c));
  return out;
}

Error urlError(std::int64_t code, const std::optional<URL>& url, std::string description) {
  Error error = Error::withDescription(kNSURLErrorDomain, code, std::move(description));
  if (url) {
    // A property list holds no URL object: both keys carry its text.
    error.userInfo().set(kNSURLErrorFailingURLErrorKey, Plist(url->absoluteString()));
    error.userInfo().set(kNSURLErrorFailingURLStringErrorKey, Plist(url->absoluteString()));
  }
  return error;
}

}  // namespace pf
