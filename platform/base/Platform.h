#pragma once

#include "platform/base/Export.h"

// The stand-in OS that the SDK runs on. Everything below platform/ lives in
// namespace pf; see docs/ARCHITECTURE.md for how the parts of the system fit together.
namespace pf {

// Version of the platform layer, for diagnostics.
PF_EXPORT const char* platformVersion();

}  // namespace pf
