/*
 * Serves facts about the running app process and its device through the runtime classes
 * "NSProcessInfo" and "UIDevice". Both hand out a single shared object without state, and methods
 * whose answer depends on the app ask AppProcess::require() at each call, so the shared object
 * stays right when another app process takes over. The system name and model are fixed texts, and
 * the unique string is made here from random bits.
 */
#include "platform/app/ProcessInfo.h"

#include <mutex>
#include <random>

#include "platform/app/AppProcess.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {
namespace {

// Builds a random UUID of version 4 as text: 8-4-4-4-12 hex digits, 36 characters with the dashes,
// which fit the buffer of 40 with the closing zero.
std::string uniqueString() {
  static Mutex mutex;
  static std::mt19937_64 rng(std::random_device{}());
  // The generator changes its state with each number and is shared by all threads, so both draws
  // happen under the lock.
  MutexLock lock(mutex);
  uint64_t a = rng(), b = rng();
  char text[40];
  // The literal 4 is the version digit. The fourth group takes 14 random bits with 0x8000 set on
  // top, so it runs from 8000 to BFFF, which marks the standard variant.
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return text;
}

// The one instance of a class whose instances hold no state.
template <class T>
Id sharedInstance() {
  // Each T gets its own static, made at first use; the language lets only one thread initialize
  // it. Unlike a PerProcess instance, it is kept across app processes.
  static const std::shared_ptr<T> shared = make<T>();
  return shared;
}

}  // namespace

std::shared_ptr<ProcessInfo> ProcessInfo::processInfo() {
  return objectAs<ProcessInfo>(msg::NSProcessInfo::processInfo(runtimeClass()));
}

Class* ProcessInfo::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSProcessInfo")
          .native<ProcessInfo>()
          .method(msg::NSProcessInfo::processInfo, [](Class*, Sel) { return sharedInstance<ProcessInfo>(); })
          .method(msg::NSProcessInfo::environment,
                  [](ProcessInfo*, Sel) -> std::map<std::string, std::string> {
                    return AppProcess::require().environment();
                  })
          .method(msg::NSProcessInfo::arguments,
                  [](ProcessInfo*, Sel) -> std::vector<std::string> { return AppProcess::require().arguments(); })
          .method(msg::NSProcessInfo::processIdentifier,
                  [](ProcessInfo*, Sel) -> int { return AppProcess::require().processIdentifier(); })
          .method(msg::NSProcessInfo::processName,
                  [](ProcessInfo*, Sel) -> std::string { return AppProcess::require().processName(); })
          .method(msg::NSProcessInfo::globallyUniqueString,
                  [](ProcessInfo*, Sel) -> std::string { return uniqueString(); })
          .method(msg::NSProcessInfo::operatingSystemVersionString,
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
          .method(msg::UIDevice::currentDevice, [](Class*, Sel) { return sharedInstance<DeviceInfo>(); })
          .method(msg::UIDevice::systemVersion,
                  [](DeviceInfo*, Sel) -> std::string { return AppProcess::require().device().systemVersion(); })
          .method(msg::UIDevice::systemName, [](DeviceInfo*, Sel) -> std::string { return "iOS"; })
          .method(msg::UIDevice::model, [](DeviceInfo*, Sel) -> std::string { return "iPhone"; })
          .build();
  return cls;
}

bool UIAccessibilityIsGuidedAccessEnabled() { return AppProcess::require().device().guidedAccessEnabled(); }

PF_REGISTER_CLASS("NSProcessInfo", &ProcessInfo::runtimeClass);
PF_REGISTER_CLASS("UIDevice", &DeviceInfo::runtimeClass);

}  // namespace pf
