/*
 * Gives the device info class its userInterfaceIdiom method, which looks at the current process's
 * device on each call; only a model starting with "iPad" yields pad.
 */
#include "platform/app/DeviceIdiom.h"

#include "platform/app/AppProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/runtime/LoadCode.h"

namespace pf {

PF_LOAD_CODE(deviceIdiom) {
  addMethod(DeviceInfo::runtimeClass(), msg::UIDevice::userInterfaceIdiom, [](Object*, Sel) -> std::int64_t {
    AppProcess* app = AppProcess::current();
    bool pad = app && app->device().hardwareMachine().rfind("iPad", 0) == 0;
    return pad ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone;
  });
}

}  // namespace pf
