#pragma once

#include <memory>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

namespace pf {

// The runtime class "UINavigationController": a stack of child view
// controllers whose top one's view fills the navigation controller's view.
// initWithRootViewController: sends initWithNibName:bundle: and pushes the
// root without animation. While the navigation controller's view is in a
// window, a push or pop sends the leaving top viewWillDisappear: and the new
// top viewWillAppear: before the views change, then viewDidDisappear: and
// viewDidAppear: (at once, or on the main queue when animated); the
// navigation controller's own appearance reaches its top controller. The
// root stays: popping it answers nil. Children answer the navigation
// controller as their parentViewController. Main thread only.
class PF_EXPORT NavigationController : public ViewController {
 public:
  static Class* runtimeClass();
  // alloc + initWithRootViewController: sent.
  static Id make(const Id& root);

 private:
  friend struct NavigationControllerAccess;
  std::vector<Id> stack_;
  bool navigationBarHidden_ = false;
};

}  // namespace pf

namespace pf::msg::UINavigationController {
inline constinit const Message<Id(const Id& root)> initWithRootViewController{"initWithRootViewController:"};
inline constinit const Message<std::vector<Id>()> viewControllers{"viewControllers"};
inline constinit const Message<Id()> topViewController{"topViewController"};
inline constinit const Message<Id()> visibleViewController{"visibleViewController"};
inline constinit const Message<void(const Id&, bool animated)> pushViewController{"pushViewController:animated:"};
inline constinit const Message<Id(bool animated)> popViewController{"popViewControllerAnimated:"};
inline constinit const Message<bool()> isNavigationBarHidden{"isNavigationBarHidden"};
inline constinit const Message<void(bool hidden, bool animated)> setNavigationBarHidden{
    "setNavigationBarHidden:animated:"};
}  // namespace pf::msg::UINavigationController

namespace pf::msg::UIViewController {
// The navigation controller holding the receiver (or one of its parents).
inline constinit const Message<Id()> navigationController{"navigationController"};
}  // namespace pf::msg::UIViewController
