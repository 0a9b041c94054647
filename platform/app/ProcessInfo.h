#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSProcessInfo" of the running app process (its
// environment is the one the app was started with, not the OS process's).
class PF_EXPORT ProcessInfo : public Object {
 public:
  static Class* runtimeClass();
  // The process's object, through +processInfo.
  static std::shared_ptr<ProcessInfo> processInfo();
};

// The runtime class "UIDevice".
class PF_EXPORT DeviceInfo : public Object {
 public:
  static Class* runtimeClass();
};

// Guided Access as the accessibility function reports it for the running app.
PF_EXPORT bool UIAccessibilityIsGuidedAccessEnabled();
inline constexpr const char* UIAccessibilityGuidedAccessStatusDidChangeNotification =
    "UIAccessibilityGuidedAccessStatusDidChangeNotification";

}  // namespace pf

namespace pf::msg::NSProcessInfo {
inline constinit const ClassMessage<Id()> processInfo{"processInfo"};
inline constinit const Message<std::map<std::string, std::string>()> environment{"environment"};
inline constinit const Message<std::vector<std::string>()> arguments{"arguments"};
inline constinit const Message<int()> processIdentifier{"processIdentifier"};
inline constinit const Message<std::string()> processName{"processName"};
inline constinit const Message<std::string()> globallyUniqueString{"globallyUniqueString"};
// "Version <system version>".
inline constinit const Message<std::string()> operatingSystemVersionString{"operatingSystemVersionString"};
}  // namespace pf::msg::NSProcessInfo

namespace pf::msg::UIDevice {
inline constinit const ClassMessage<Id()> currentDevice{"currentDevice"};
inline constinit const Message<std::string()> systemVersion{"systemVersion"};
inline constinit const Message<std::string()> systemName{"systemName"};  // "iOS"
inline constinit const Message<std::string()> model{"model"};            // "iPhone"
}  // namespace pf::msg::UIDevice
