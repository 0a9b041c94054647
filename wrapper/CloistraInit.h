#pragma once

// The wrapper's start-up. In each app process, before its application
// object exists, in this order: the standard-error capture
// (SBLogHelper::load), UIApplication's delegate plumbing
// (SBInstallApplicationSandbox) and CloistraInit, which removes the unused
// "QVConfig.plist" from Documents, installs the fourteen hook families and
// sets the SDK up in wrapper mode (no delegate, the passcode extension in
// use). The SDK starts later, from the app's first launch callback.

#include "base/LWExport.h"

// "4.2.0.18": written in the first line and handed to the SDK.
inline constexpr const char* kQVSBWrapperVersion = "4.2.0.18";

extern "C" LW_EXPORT void CloistraInit(void);
