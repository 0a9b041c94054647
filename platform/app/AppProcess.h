#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/app/AppContainer.h"
#include "platform/base/Export.h"
#include "platform/device/Device.h"

namespace pf {

// Raised when an app process cannot start (no device, app not installed, no
// container) or when something needs the app process and none runs.
class PF_EXPORT AppProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PF_EXPORT AppProcessConfig {
  std::shared_ptr<Device> device{};
  std::string bundleIdentifier{};                    // must be installed on the device
  std::string principalClassName = "UIApplication";  // the app's application class
  std::string requiredPrincipalClass{};              // when set, the principal class must be it or a subclass
  std::map<std::string, std::string> environment{};  // the process's environment variables
  std::vector<std::string> arguments{};
  std::string processName{};  // empty: the executable's name
};

// The variable of the OS process's environment in which a launcher
// (lanternway-device launch) names the app it launched the program as: a
// program so launched runs as that app and no other, as on the OS, where
// what is launched is the app; the launcher's run-once guard is that app's.
inline constexpr const char* kLaunchedAppVariable = "PF_LAUNCHED_APP";
// Beside it, the id of the OS process the launcher ran the program in: the
// rule holds in that process only, not in the processes the program starts.
inline constexpr const char* kLaunchedProcessVariable = "PF_LAUNCHED_PROCESS";

// The app process that runs in this OS process: one at a time. Everything that
// an app finds on disk (files, defaults, caches, temporary files) lies in its
// container below the device; nothing resolves to the user's real home.
class PF_EXPORT AppProcess {
 public:
  // Starts the app process. Refuses (AppProcessError) when one is running, when
  // the device or bundle identifier is missing, the app is not installed, or
  // the launcher launched the program as another app (kLaunchedAppVariable).
  static AppProcess& start(const AppProcessConfig& config);
  // The running app process, or nullptr.
  static AppProcess* current();
  // The running app process; AppProcessError when there is none.
  static AppProcess& require();
  // Ends the app process of this OS process: runs the end handlers (newest
  // first) and forgets it. Files on the device stay. Nothing when none runs.
  static void end();

  // Something that holds per-process state (a singleton of an OS class) asks
  // to be reset when the app process ends, so that the next app process
  // started in this OS process begins afresh.
  static void addEndHandler(std::function<void()> handler);

  Device& device() const { return *config_.device; }
  std::shared_ptr<Device> sharedDevice() const { return config_.device; }
  const AppProcessConfig& config() const { return config_; }
  const std::string& bundleIdentifier() const { return config_.bundleIdentifier; }
  const AppContainer& container() const { return container_; }
  const std::map<std::string, std::string>& environment() const { return config_.environment; }
  const std::vector<std::string>& arguments() const { return config_.arguments; }
  const std::string& processName() const { return processName_; }
  int processIdentifier() const { return pid_; }
  // The app groups the app belongs to and their containers.
  std::vector<std::string> appGroups() const;
  std::filesystem::path groupContainer(const std::string& groupIdentifier) const;  // empty when not a member

  // exit(): the exit hook when one is set (a test intercepts it), else the
  // process ends with the status.
  using ExitHook = std::function<void(int status)>;
  void setExitHook(ExitHook hook);
  void exit(int status);

  ~AppProcess();

 private:
  explicit AppProcess(const AppProcessConfig& config);

  AppProcessConfig config_;
  AppContainer container_;
  std::string processName_;
  int pid_;
  ExitHook exitHook_;
};

class DarwinNotifyCenter;
// The Darwin notify center of the running app's device (CFNotificationCenter's
// Darwin center); nullptr when no app process runs.
PF_EXPORT DarwinNotifyCenter* darwinNotifyCenter();
// notify_post: posts to every app process on the running app's device;
// DarwinNotifyCenter::kStatusFailed when no app process runs.
PF_EXPORT uint32_t notifyPost(const std::string& name);

// The container's home, Documents, Library/Caches and tmp folders of the
// running app process (AppProcessError when none runs).
PF_EXPORT std::filesystem::path homeDirectory();
PF_EXPORT std::filesystem::path temporaryDirectory();

}  // namespace pf
