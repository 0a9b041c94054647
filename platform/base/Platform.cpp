/*
 * Supplies the platform layer's fixed version string.
 */
#include "platform/base/Platform.h"

namespace pf {

// A string literal with static storage; callers must not free it.
const char* platformVersion() { return "1.0"; }

}  // namespace pf
