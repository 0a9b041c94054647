#pragma once

// The Internet checksum (RFC 1071): the ones'-complement sum of the
// buffer's 16-bit words as they lie in memory, an odd final byte added as
// the low byte, complemented. Exported for host apps; the SDK itself does
// not call it.

#include <cstddef>
#include <cstdint>

#include "base/LWExport.h"

extern "C" LW_EXPORT std::uint16_t LWin_cksum(const void* buffer, std::size_t length);
