#pragma once

// UIApplication(Sandbox): the application's delegate plumbing. The five
// replacements (setDelegate:, _setDelegate:assumeOwnership:, delegate,
// sendEvent:, openURL:) graft every new delegate, keep the application's
// delegate once the wrapper's SDK delegate exists (setDelegate: only), log
// every read of the delegate, hand every event to the SDK's activity
// tracking first, and log URLs opened.

#include "base/LWExport.h"

// Exchanges the five methods of UIApplication (a failed one is logged at
// level 1, the next still tried).
LW_EXPORT void SBInstallApplicationSandbox();
