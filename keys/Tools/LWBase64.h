#pragma once

// Base64 with the standard alphabet, "=" padding and no line breaks.

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"

#include <string>
#include <string_view>

// 4 * ceil(n / 3) characters; empty data gives an empty string.
LW_EXPORT std::string qvlwBase64Encode(pf::ByteView data);

// Decodes leniently: every character outside the alphabet ("=", white space,
// line breaks, anything else) is skipped. A trailing group of 3 characters
// gives 2 bytes, of 2 characters 1 byte, of 1 character nothing. Text that is
// not ASCII decodes to empty data.
LW_EXPORT pf::Bytes qvlwDataFromBase64String(std::string_view text);
