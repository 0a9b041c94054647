#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSProcessInfo" of the running app process (its
// environment is the one the app was started with, not the OS process's).
//   class "processInfo"              Id()
//   "environment"                    std::map<std::string, std::string>()
//   "arguments"                      std::vector<std::string>()
//   "processIdentifier"              int()
//   "processName"                    std::string()
//   "globallyUniqueString"           std::string()
//   "operatingSystemVersionString"   std::string()   ("Version <system version>")
class ProcessInfo : public Object {
 public:
  static Class* runtimeClass();
  static std::shared_ptr<ProcessInfo> processInfo();
};

// The runtime class "UIDevice".
//   class "currentDevice"   Id()
//   "systemVersion"         std::string()
//   "systemName"            std::string()   ("iOS")
//   "model"                 std::string()   ("iPhone")
class DeviceInfo : public Object {
 public:
  static Class* runtimeClass();
};

// Guided Access as the accessibility function reports it for the running app.
bool UIAccessibilityIsGuidedAccessEnabled();
inline constexpr const char* UIAccessibilityGuidedAccessStatusDidChangeNotification =
    "UIAccessibilityGuidedAccessStatusDidChangeNotification";

}  // namespace pf
