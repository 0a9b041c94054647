#include "platform/app/ProcessInfo.h"

#include <mutex>
#include <random>

#include "platform/app/AppProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"

namespace pf {
namespace {

std::string uniqueString() {
  static std::mutex mutex;
  static std::mt19937_64 rng(std::random_device{}());
  std::lock_guard<std::mutex> lock(mutex);
  uint64_t a = rng(), b = rng();
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)), static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
  static std::mutex mutex;
  static std::shared_ptr<ProcessInfo> shared;
  std::lock_guard<std::mutex> lock(mutex);
  if (!shared) shared = make<ProcessInfo>();
  return shared;
}

Class* ProcessInfo::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSProcessInfo")
          .native<ProcessInfo>()
          .classMethod("processInfo", [](Class*, Sel) -> Id { return ProcessInfo::processInfo(); })
          .instanceMethod("environment",
                          [](ProcessInfo*, Sel) -> std::map<std::string, std::string> {
                            return AppProcess::require().environment();
                          })
          .instanceMethod("arguments",
                          [](ProcessInfo*, Sel) -> std::vector<std::string> { return AppProcess::require().arguments(); })
          .instanceMethod("processIdentifier",
                          [](ProcessInfo*, Sel) -> int { return AppProcess::require().processIdentifier(); })
          .instanceMethod("processName",
                          [](ProcessInfo*, Sel) -> std::string { return AppProcess::require().processName(); })
          .instanceMethod("globallyUniqueString", [](ProcessInfo*, Sel) -> std::string { return uniqueString(); })
          .instanceMethod("operatingSystemVersionString",
                          [](ProcessInfo*, Sel) -> std::string {
                            return "Version " + AppProcess::require().device().systemVersion();
                          })
          .build();
  return cls;
}

Class* DeviceInfo::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIDevice")
          .native<DeviceInfo>()
          .classMethod("currentDevice",
                       [](Class*, Sel) -> Id {
                         static std::shared_ptr<DeviceInfo> shared = make<DeviceInfo>();
                         return shared;
                       })
          .instanceMethod("systemVersion",
                          [](DeviceInfo*, Sel) -> std::string { return AppProcess::require().device().systemVersion(); })
          .instanceMethod("systemName", [](DeviceInfo*, Sel) -> std::string { return "iOS"; })
          .instanceMethod("model", [](DeviceInfo*, Sel) -> std::string { return "iPhone"; })
          .build();
  return cls;
}

bool UIAccessibilityIsGuidedAccessEnabled() { return AppProcess::require().device().guidedAccessEnabled(); }

PF_REGISTER_CLASS("NSProcessInfo", &ProcessInfo::runtimeClass);
PF_REGISTER_CLASS("UIDevice", &DeviceInfo::runtimeClass);

}  // namespace pf
