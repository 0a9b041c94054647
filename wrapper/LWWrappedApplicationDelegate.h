#pragma once

// Grafting the wrapper onto the app's delegate class. The class
// "LWWrappedApplicationDelegate" is never instantiated: it holds the lw_
// bodies that are grafted onto the app delegate's class, after which the
// app's own method answers under the lw_ selector. The grafted
// application:didFinishLaunchingWithOptions: creates the wrapper's SDK
// delegate and starts the SDK before the app's own launch code runs.

#include "base/LWExport.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace cloistra {
LW_EXPORT pf::Class* wrappedApplicationDelegateClass();
}  // namespace cloistra

extern "C" {
// Grafts the delegate's class (not an NSProxy), once per class.
LW_EXPORT void UIApplicationDelegateSwizzle(const pf::Id* delegate);
LW_EXPORT void UIApplicationDelegateSwizzleMandatoryMethods(pf::Class* cls);
LW_EXPORT void swizzleMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement);
}

// The wrapper's SDK delegate of the running app process, nil until the
// first grafted launch callback (exported as "LanternwayDelegate").
LW_EXPORT pf::Id LanternwayDelegate();
