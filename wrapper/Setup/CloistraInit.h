#pragma once

// The wrapper's start-up. In each app process, before its application
// object exists, in this order: the standard-error capture
// (SBLogHelper::load), UIApplication's delegate plumbing
// (SBInstallApplicationSandbox) and CloistraInit, which removes the unused
// "QVConfig.plist" from Documents, installs the fourteen hook families and
// sets the SDK up in wrapper mode (no delegate, the passcode extension in
// use). The SDK starts later, from the app's first launch callback.

#include "base/LWExport.h"

extern "C" LW_EXPORT void CloistraInit(void);
