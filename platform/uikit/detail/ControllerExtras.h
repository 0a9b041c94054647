#pragma once

#include "platform/runtime/Object.h"

namespace pf::detail {

// Makes PARENT (nil: none) the container of CHILD, as its parentViewController.
void setParentViewController(const Id& child, const Id& parent);

}  // namespace pf::detail
