#pragma once

// Runs app processes as real child processes of the test binary, so that each
// one starts with fresh in-memory state (singletons, once-guards, exchanged
// methods) while the device directory keeps files, defaults and settings.
//
//   LW_APP_MAIN(WriteThings) {            // the body of one app process
//     pf::AppProcess& app = lwtest::currentApp();
//     ...; EXPECT_...;                    // failures make the child fail
//     return 0;
//   }
//   TEST(Restart, KeepsFiles) {
//     lwtest::TempDevice device;
//     device->installApp({"com.example.host", {"hostapp"}});
//     EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "WriteThings"}));
//     EXPECT_EQ(0, lwtest::runApp({device.root(), "com.example.host", "ReadThings"}));
//   }
//
// The child is the test binary itself, re-executed with no test selected; a
// listener hooked into the test program's start finds the body named in its
// environment, starts the app process, runs the body and exits with its result.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/device/Device.h"

namespace pf {
class AppProcess;
}

namespace lwtest {

using AppMainFunction = int (*)();

struct AppMainRegistrar {
  AppMainRegistrar(const char* name, AppMainFunction function);
};

#define LW_APP_MAIN(Name)                                                                      \
  static int Name##_lwAppMain();                                                               \
  static const ::lwtest::AppMainRegistrar Name##_lwAppMainRegistrar(#Name, &Name##_lwAppMain); \
  static int Name##_lwAppMain()

struct AppLaunch {
  std::filesystem::path deviceRoot{};
  std::string bundleIdentifier{};
  std::string entry{};                                 // name given to LW_APP_MAIN
  std::map<std::string, std::string> environment{};    // the app's environment variables
  std::map<std::string, std::string> osEnvironment{};  // extra variables of the OS process (e.g. HOME)
  std::string principalClassName{};                    // empty: "UIApplication"
  bool quiet = false;                                  // drop the child's output (expected failures)
};

// A running child app process. Destroying it without wait() ends the child.
class ChildApp {
 public:
  explicit ChildApp(pid_t pid) : pid_(pid) {}
  ChildApp(ChildApp&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildApp& operator=(ChildApp&&) = delete;
  ~ChildApp();

  // The child's exit status (0 when its body returned 0 without test failures);
  // -1 after the timeout (the child is then ended) or on abnormal termination.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

ChildApp spawnApp(const AppLaunch& launch);
inline int runApp(const AppLaunch& launch) { return spawnApp(launch).wait(); }

// Runs app processes one after the other in forks of one server: the test
// program started again, holding what a fresh test program holds at its
// start (no app process, no thread of its own). A fork of it starts as a
// fresh child would, without the cost of loading and initialising the
// program again: for tests that run many short app processes in a row.
// Should the server run a thread of its own (which a fork would lose), each
// app is started afresh as spawnApp does.
//
//   lwtest::AppForkServer server;
//   for (...) EXPECT_EQ(0, server.runApp({device.root(), "com.example.host", "WriteThings"}));
class AppForkServer {
 public:
  AppForkServer();
  ~AppForkServer();
  AppForkServer(const AppForkServer&) = delete;
  AppForkServer& operator=(const AppForkServer&) = delete;

  // As lwtest::runApp: the child's exit status, -1 after the timeout.
  int runApp(const AppLaunch& launch, std::chrono::milliseconds timeout = std::chrono::seconds(120));
  // Starts an app that runs beside the ones started after it (a drag's
  // source serving the drops of others) and answers a handle for waitApp,
  // which answers its exit status as runApp does. One never waited for is
  // ended with the server.
  int startApp(const AppLaunch& launch);
  int waitApp(int handle, std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  bool forks();
  std::int32_t ask(const std::string& request);

  std::map<int, ChildApp> spawned_;  // started afresh when the server cannot fork
  pid_t server_ = -1;
  int channel_ = -1;
  bool answered_ = false;  // whether the server said if it can fork
  bool forks_ = false;     // false: each app is started afresh instead
};

// Inside a child: its launch parameters and its app process.
const AppLaunch& currentLaunch();
pf::AppProcess& currentApp();

// Waits (bounded) until `condition` holds, for deliveries from other
// processes; runs what the main queue holds between looks. False on timeout.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A device in a fresh temporary directory, removed afterwards.
// The device at ROOT, for a test that cannot go on without it: throws
// std::runtime_error with the host's failure.
std::shared_ptr<pf::Device> openDevice(const std::filesystem::path& root);

class TempDevice {
 public:
  TempDevice();
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::filesystem::path& root() const { return root_; }
  pf::Device* operator->() const { return device_.get(); }
  pf::Device& operator*() const { return *device_; }
  std::shared_ptr<pf::Device> shared() const { return device_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<pf::Device> device_;
};

// A fresh empty temporary directory (removed by the caller).
std::filesystem::path makeTempDirectory(const std::string& prefix);

}  // namespace lwtest
