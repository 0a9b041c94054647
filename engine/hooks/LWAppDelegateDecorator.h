#pragma once

// LWAppDelegateDecorator, the decorator of the application delegate: URL
// openings and the life-cycle calls go to the engine first and then to the
// app's own methods, when it has them. Since the shadow class carries all of
// its methods, a decorated delegate answers respondsToSelector: YES for each
// of them even when the app implements none, so the SDK receives URLs and
// life-cycle calls in every app.
//
// - application:openURL:options: and application:openURL:sourceApplication:
//   annotation:: a URL the engine takes is not shown to the app; otherwise
//   the first of the app's application:openURL:options: (only for the first),
//   application:openURL:sourceApplication:annotation: and
//   application:handleOpenURL: answers, else NO.
// - The custom keyboard (UIApplicationKeyboardExtensionPointIdentifier) is
//   refused, without asking the app, unless the administrator's app
//   configuration holds a true "QV_LW_IOS_ALLOW_CUSTOM_KEYBOARDS"; any other
//   extension point gets the app's answer, YES when it has none. The question
//   is the platform's application:shouldAllowExtensionPointIdentifier:.

#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"

inline constexpr const char* kLWAllowCustomKeyboardsKey = "QV_LW_IOS_ALLOW_CUSTOM_KEYBOARDS";

// The runtime class "LWAppDelegateDecorator", below LWDecorator.
class LW_EXPORT LWAppDelegateDecorator {
 public:
  LWAppDelegateDecorator() = delete;
  static pf::Class* runtimeClass();
};
