#pragma once

// The facade's public value sets, which the engine answers and reads too.

#include <array>
#include <cstdint>

#include "base/LWExport.h"

// The host app's acknowledgement; any value other than 0 and 1 is an error.
enum LWPolicyState : std::int64_t { LWPOLICY_UNSUPPORTED = 0, LWPOLICY_APPLIED = 1, LWPOLICY_ERROR = 2 };
enum LWSecureServicesAvailability : std::int64_t { LWSECURESERVICES_UNAVAILABLE = 0, LWSECURESERVICES_AVAILABLE = 1 };

extern "C" LW_EXPORT const char* const LWPropertyAccessException;

// LWErrorDomain codes of the derived keys.
enum LWErrorCode : std::int64_t { LWErrorKeysUnavailable = 1, LWErrorEmptyIdentifier = 6 };

// A derived key is always 32 bytes; the buffer form of the calls takes
// exactly that, so it can never be written past.
using LWDerivedKeyBuffer = std::array<std::uint8_t, 32>;
