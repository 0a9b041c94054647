#pragma once

// The OS's conversions of text to a boolean and to an integer, as its string
// class does them (`boolValue`, `integerValue`).

#include <cstdint>
#include <string_view>

#include "platform/base/Export.h"

namespace pf {

// Skips leading white space, an optional "+" or "-" and leading zeros; true
// when the next character is "Y", "y", "T", "t" or a digit 1-9.
PF_EXPORT bool stringBoolValue(std::string_view text);

// Skips leading white space, takes an optional sign and the digits up to the
// first non-digit; 0 when there are none; saturates at INT64_MIN / INT64_MAX.
PF_EXPORT std::int64_t stringIntegerValue(std::string_view text);

// True when text is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
PF_EXPORT bool isValidUTF8(std::string_view text);

}  // namespace pf
