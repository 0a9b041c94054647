#pragma once

// The runtime raises the platform's named exception (pf::Exception).

#include "platform/foundation/Exception.h"

namespace pf {

// Raised by key-value coding for a key without accessor.
inline constexpr const char* NSUnknownKeyException = "NSUnknownKeyException";

}  // namespace pf
