#include "platform/uikit/detail/ColorBridge.h"

namespace pf::detail {

// UIColor arrives with the value objects; until then no colour object
// converts, and snapshots show layer colours set directly.
std::optional<CGColor> cgColorOfColor(const Id&) { return std::nullopt; }

}  // namespace pf::detail
