#pragma once

// Hexadecimal text: two lower-case digits per byte, no separators.

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"

#include <optional>
#include <string>
#include <string_view>

LW_EXPORT std::string lw_hexadecimalString(pf::ByteView data);

// The bytes of `text` once every space is removed; refused for an odd number
// of digits or a pair that is not two hexadecimal digits (either case). No
// sign, "0x" prefix or other character is accepted. Empty text gives empty
// data.
LW_EXPORT std::optional<pf::Bytes> lw_dataWithHexadecimalString(std::string_view text);
