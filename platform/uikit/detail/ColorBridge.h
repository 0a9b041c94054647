#pragma once

#include <optional>

#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"

namespace pf::detail {

// The layer colour of a UIColor: its components when it answers them, none
// otherwise (then the layer keeps no background colour).
std::optional<CGColor> cgColorOfColor(const Id& color);

}  // namespace pf::detail
