#pragma once

// UIKit's additions to the application object and its delegate: the
// windows, the key window and the delegate's window property.

#include <vector>

#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf::msg::UIApplication {
// The app's windows, back to front (Window::allWindows).
inline constinit const Message<std::vector<Id>()> windows{"windows"};
inline constinit const Message<Id()> keyWindow{"keyWindow"};
}  // namespace pf::msg::UIApplication

namespace pf::msg::UIApplicationDelegate {
// The optional window property of an app delegate.
inline constinit const Message<Id()> window{"window"};
inline constinit const Message<void(const Id&)> setWindow{"setWindow:"};
}  // namespace pf::msg::UIApplicationDelegate
