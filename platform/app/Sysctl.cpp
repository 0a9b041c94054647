/*
 * Answers two system values by name from the running app's device, read anew at each call; names
 * are compared exactly.
 */
#include "platform/app/Sysctl.h"

#include "platform/app/AppProcess.h"

namespace pf {

std::optional<std::string> sysctlString(std::string_view name) {
  AppProcess* app = AppProcess::current();
  if (!app) return std::nullopt;
  if (name == "hw.machine") return app->device().hardwareMachine();
  if (name == "kern.osproductversion") return app->device().systemVersion();
  return std::nullopt;
}

}  // namespace pf
