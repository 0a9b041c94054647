// The wrapper takes hold of each app process that starts, before its
// application object exists: after the SDK library's own launch code (it is
// loaded first), the capture of standard error, then UIApplication's
// delegate plumbing, then CloistraInit.

#include "platform/app/LaunchCode.h"
#include "wrapper/SBLogHelper.h"
#include "wrapper/Setup/CloistraInit.h"
#include "wrapper/UIApplicationSandbox.h"

PF_LAUNCH_CODE(SBLogHelperLoad) { SBLogHelper::load(); }
PF_LAUNCH_CODE(UIApplicationSandboxLoad) { SBInstallApplicationSandbox(); }
PF_LAUNCH_CODE(CloistraInitLaunch) { CloistraInit(); }
