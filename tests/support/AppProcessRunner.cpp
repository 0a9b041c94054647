#include "tests/support/AppProcessRunner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"

namespace lwtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryVar = "LW_CHILD_APP_ENTRY";
constexpr const char* kDeviceVar = "LW_CHILD_APP_DEVICE";
constexpr const char* kBundleVar = "LW_CHILD_APP_BUNDLE";
constexpr const char* kPrincipalVar = "LW_CHILD_APP_PRINCIPAL";
constexpr const char* kEnvKeysVar = "LW_CHILD_APP_ENV_KEYS";
constexpr const char* kEnvPrefix = "LW_CHILD_APP_ENV_";

std::map<std::string, AppMainFunction>& entries() {
  static auto* table = new std::map<std::string, AppMainFunction>();
  return *table;
}

AppLaunch& childLaunch() {
  static auto* launch = new AppLaunch();
  return *launch;
}

std::string envOr(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// In a child, runs the named body at the start of the test program and exits.
class ChildAppListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    std::string entry = envOr(kEntryVar);
    if (entry.empty()) return;
    int code = runChild(entry);
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() && code == 0) code = 1;
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }

  static int runChild(const std::string& entry) {
    auto it = entries().find(entry);
    if (it == entries().end()) {
      std::fprintf(stderr, "no app body named %s in this test program\n", entry.c_str());
      return 2;
    }
    AppLaunch& launch = childLaunch();
    launch.entry = entry;
    launch.deviceRoot = envOr(kDeviceVar);
    launch.bundleIdentifier = envOr(kBundleVar);
    launch.principalClassName = envOr(kPrincipalVar);
    std::istringstream keys(envOr(kEnvKeysVar));
    std::string key;
    while (std::getline(keys, key, ','))
      if (!key.empty()) launch.environment[key] = envOr((kEnvPrefix + key).c_str());
    try {
      pf::AppProcessConfig config;
      config.device = pf::Device::open(launch.deviceRoot);
      config.bundleIdentifier = launch.bundleIdentifier;
      config.environment = launch.environment;
      if (!launch.principalClassName.empty()) config.principalClassName = launch.principalClassName;
      pf::AppProcess::start(config);
      int code = it->second();
      pf::AppProcess::end();
      return code;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "app body %s raised: %s\n", entry.c_str(), e.what());
      return 3;
    }
  }
};

bool installListener() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ChildAppListener);
  return true;
}
const bool gListenerInstalled = installListener();

}  // namespace

AppMainRegistrar::AppMainRegistrar(const char* name, AppMainFunction function) {
  (void)gListenerInstalled;
  entries()[name] = function;
}

ChildApp spawnApp(const AppLaunch& launch) {
  if (!entries().count(launch.entry)) throw std::invalid_argument("no app body named " + launch.entry);
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    if (eq == std::string::npos || item.rfind("LW_CHILD_APP_", 0) == 0) continue;
    // The child writes no test report of its own and takes no shard.
    if (item.rfind("GTEST_OUTPUT=", 0) == 0 || item.rfind("GTEST_SHARD_", 0) == 0 ||
        item.rfind("GTEST_TOTAL_SHARDS=", 0) == 0 || item.rfind("XML_OUTPUT_FILE=", 0) == 0)
      continue;
    env[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& [k, v] : launch.osEnvironment) env[k] = v;
  env[kEntryVar] = launch.entry;
  env[kDeviceVar] = launch.deviceRoot.string();
  env[kBundleVar] = launch.bundleIdentifier;
  env[kPrincipalVar] = launch.principalClassName;
  std::string keys;
  for (const auto& [k, v] : launch.environment) {
    if (k.find(',') != std::string::npos) throw std::invalid_argument("environment name with a comma: " + k);
    keys += k + ",";
    env[kEnvPrefix + k] = v;
  }
  env[kEnvKeysVar] = keys;

  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=-*";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (launch.quiet) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  return ChildApp(pid);
}

ChildApp::~ChildApp() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

int ChildApp::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0) {
      pid_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "app process " << pid_ << " did not end in time";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // waiting on another process, not a timer
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const AppLaunch& currentLaunch() { return childLaunch(); }

pf::AppProcess& currentApp() {
  pf::AppProcess* app = pf::AppProcess::current();
  if (!app) throw std::logic_error("no app process is running");
  return *app;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pf::isMainThread()) pf::drainMainQueue();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

fs::path makeTempDirectory(const std::string& prefix) {
  fs::path base = fs::temp_directory_path();
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (fs::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDevice::TempDevice() : root_(makeTempDirectory("lw-device")), device_(pf::Device::open(root_)) {}

TempDevice::~TempDevice() {
  device_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace lwtest
