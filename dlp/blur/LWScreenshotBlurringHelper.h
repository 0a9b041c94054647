#pragma once

// The blurred screen. When the app leaves the foreground every window but
// the keyboard's text-effects window is covered by a view showing a blurred
// picture of it (a black view when no blurred picture can be made), above
// every other layer, taking the touches; removing the covers shows the
// windows again. Only while the app's Info.plist has "QV_LW_PROVIDE_SCREEN_BLUR"
// YES; one set of covers at a time. Main thread only.
//
// Runtime class "LWScreenshotBlurringHelper" (class methods).

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWProvideScreenBlurKey = "QV_LW_PROVIDE_SCREEN_BLUR";
inline constexpr double kLWScreenBlurRadius = 30.0;

namespace lw::msg::LWScreenshotBlurringHelper {
inline constinit const pf::ClassMessage<void()> injectBlurredViewsIntoAllWindowsIfNeeded{
    "injectBlurredViewsIntoAllWindowsIfNeeded"};
inline constinit const pf::ClassMessage<void()> removeBlurredViews{"removeBlurredViews"};
}  // namespace lw::msg::LWScreenshotBlurringHelper

class LW_EXPORT LWScreenshotBlurringHelper {
 public:
  LWScreenshotBlurringHelper() = delete;
  static pf::Class* runtimeClass();
  static void injectBlurredViewsIntoAllWindowsIfNeeded();
  static void removeBlurredViews();
  // The cover of one window (not yet added): what a request makes for it.
  static pf::Id coverForWindow(const pf::Id& window);
};
