#pragma once

#include "platform/runtime/Object.h"

namespace pf::detail {

// Puts CONTROLLER's view into WINDOW, filling it, between viewWillAppear:
// and viewDidAppear: (not animated).
void bringInRootViewController(const Id& controller, const Id& window);
// Takes CONTROLLER's view out of its window between viewWillDisappear: and
// viewDidDisappear: (not animated).
void takeOutRootViewController(const Id& controller);

}  // namespace pf::detail
