#pragma once

// What the grafted app-delegate bodies send the wrapper's SDK delegate
// (QVLanternwayDelegate), and the window messages of an app delegate.

#include "platform/foundation/Plist.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace cloistra::msg::QVLanternwayDelegate {
inline constinit const pf::Message<void(const pf::PlistDictionary&)> applicationDidFinishLaunchingWithOptions{
    "applicationDidFinishLaunchingWithOptions:"};
inline constinit const pf::Message<void()> applicationDidBecomeActive{"applicationDidBecomeActive"};
inline constinit const pf::Message<void()> applicationWillResignActive{"applicationWillResignActive"};
inline constinit const pf::Message<void()> applicationWillTerminate{"applicationWillTerminate"};
inline constinit const pf::Message<void()> applicationDidEnterBackground{"applicationDidEnterBackground"};
inline constinit const pf::Message<void()> applicationWillEnterForeground{"applicationWillEnterForeground"};
// The top view controller over the given one.
inline constinit const pf::ClassMessage<pf::Id(const pf::Id&)> getCurrentViewController{"getCurrentViewController:"};
}  // namespace cloistra::msg::QVLanternwayDelegate

// The app delegate's window property (UIApplicationDelegate's optional
// window and setWindow:).
namespace cloistra::msg::AppDelegateWindow {
using pf::msg::UIApplicationDelegate::setWindow;
using pf::msg::UIApplicationDelegate::window;
}  // namespace cloistra::msg::AppDelegateWindow
