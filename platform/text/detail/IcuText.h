#pragma once

// Text between the platform's UTF-8 strings and ICU's UTF-16 ones.

#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace pf::icutext {

// ICU counts in 32-bit lengths; longer text is refused, never cut.
inline constexpr std::size_t kMaxText = std::size_t{1} << 30;

// Ill-formed UTF-8 becomes U+FFFD; callers check first where that matters.
inline icu::UnicodeString fromUTF8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

inline std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace pf::icutext
