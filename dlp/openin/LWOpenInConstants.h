#pragma once

// The names of the open-in rules: the Info.plist switch, the reserved app
// configuration key, the activity types the rules name and the bundle
// identifier separator. Installed with the public headers.

#include "base/LWBundleIDSplitter.h"

inline constexpr const char* kSDKShouldProvideSecureOpenIn = "QV_LW_PROVIDE_SECURE_OPEN_IN";
inline constexpr const char* LWDisableSecureOpenInConfigKey = "QV_LW_DISABLE_OPEN_IN_ENFORCEMENT";
inline constexpr const char* kLWRemoteOpenInApplicationByCopy =
    "com.apple.UIKit.activity.RemoteOpenInApplication-ByCopy";
inline constexpr const char* UIKitActivityTypeQuickLook = "com.apple.UIKit.activity.Quicklook";
