#pragma once

#include <memory>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/View.h"

namespace pf {

// UIWindowLevel values.
inline constexpr double UIWindowLevelNormal = 0;
inline constexpr double UIWindowLevelStatusBar = 1000;
inline constexpr double UIWindowLevelAlert = 2000;

// The runtime class "UIWindow". Every window of the app process is listed
// (UIApplication's "windows", back to front: by level, then by creation);
// a visible window is kept alive by that list, a hidden one only by its
// owner. "init" makes a window the size of the main screen.
//
// Showing (setHidden: NO, makeKeyAndVisible) posts
// UIWindowDidBecomeVisibleNotification and brings in the root view
// controller: its viewWillAppear:, its view added filling the window,
// viewDidAppear:. Hiding sends viewWillDisappear:/viewDidDisappear: and posts
// UIWindowDidBecomeHiddenNotification. makeKeyWindow sends resignKeyWindow to
// the key window and becomeKeyWindow to the receiver; those post
// UIWindowDidResignKeyNotification and UIWindowDidBecomeKeyNotification.
// A hidden window is never key: hiding the key window gives up the key
// status, makeKeyWindow of a hidden window does nothing, and so
// makeKeyAndVisible makes its window key only when it is still shown once
// the showing is done.
// Every step is sent by selector.
class PF_EXPORT Window : public View {
 public:
  static Class* runtimeClass();
  // alloc + initWithFrame: (the main screen's bounds when FRAME is null).
  static std::shared_ptr<Window> make(const CGRect* frame = nullptr);
  // The app process's windows, back to front.
  static std::vector<Id> allWindows();
  static Id keyWindow();

 private:
  friend struct WindowAccess;
  double level_ = UIWindowLevelNormal;
  Id rootViewController_;
  std::uint64_t order_ = 0;
};

// The runtime class "UITextEffectsWindow": the keyboard's window, shown by
// text views while they edit (level UIWindowLevelNormal + 10).
class PF_EXPORT TextEffectsWindow : public Window {
 public:
  static Class* runtimeClass();
  // The app process's one text-effects window, made on first use.
  static std::shared_ptr<Window> shared();
};

}  // namespace pf

namespace pf::msg::UIWindow {
inline constinit const Message<double()> windowLevel{"windowLevel"};
inline constinit const Message<void(double)> setWindowLevel{"setWindowLevel:"};
inline constinit const Message<void()> makeKeyAndVisible{"makeKeyAndVisible"};
inline constinit const Message<void()> makeKeyWindow{"makeKeyWindow"};
inline constinit const Message<void()> becomeKeyWindow{"becomeKeyWindow"};
inline constinit const Message<void()> resignKeyWindow{"resignKeyWindow"};
inline constinit const Message<bool()> isKeyWindow{"isKeyWindow"};
inline constinit const Message<Id()> rootViewController{"rootViewController"};
inline constinit const Message<void(const Id&)> setRootViewController{"setRootViewController:"};
}  // namespace pf::msg::UIWindow
