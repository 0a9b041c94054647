#include "tests/support/AppProcessRunner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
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
constexpr const char* kForkServerEntry = "<fork server>";
constexpr const char* kForkServerFdVar = "LW_CHILD_APP_FORK_SERVER_FD";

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

// Waits up to `timeout` for the child to end: its exit status, -1 after the
// timeout (the child is then killed) or on an abnormal end. The wait is on
// the child's end itself (its pidfd becomes readable), bounded by the
// timeout; a kernel without pidfds is asked again every few milliseconds.
int waitForChild(pid_t pid, std::chrono::milliseconds timeout, bool* timedOut = nullptr) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // (glibc 2.36 declares pidfd_open without C linkage for C++: the call is made directly.)
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (done < 0 || left.count() <= 0) {
      if (done == 0) {
        if (timedOut) *timedOut = true;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      if (ended >= 0) ::close(ended);
      return -1;
    }
    pollfd end{ended, POLLIN, 0};
    ::poll(&end, ended >= 0 ? 1 : 0, ended >= 0 ? static_cast<int>(left.count()) : 5);
  }
  if (ended >= 0) ::close(ended);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- The fork server's pipe: length-prefixed strings and status words ---

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void putWord(std::string& out, std::uint32_t word) { out.append(reinterpret_cast<const char*>(&word), sizeof word); }
void putString(std::string& out, const std::string& text) {
  putWord(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}
void putMap(std::string& out, const std::map<std::string, std::string>& map) {
  putWord(out, static_cast<std::uint32_t>(map.size()));
  for (const auto& [k, v] : map) {
    putString(out, k);
    putString(out, v);
  }
}

bool getWord(int fd, std::uint32_t& word) { return readAll(fd, &word, sizeof word); }
bool getString(int fd, std::string& text) {
  std::uint32_t size = 0;
  if (!getWord(fd, size)) return false;
  text.resize(size);
  return size == 0 || readAll(fd, text.data(), size);
}
bool getMap(int fd, std::map<std::string, std::string>& map) {
  std::uint32_t count = 0;
  if (!getWord(fd, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string k, v;
    if (!getString(fd, k) || !getString(fd, v)) return false;
    map[k] = v;
  }
  return true;
}

// One request: the launch and the wait's timeout in milliseconds.
std::string encodeLaunch(const AppLaunch& launch, std::chrono::milliseconds timeout) {
  std::string out;
  putString(out, launch.entry);
  putString(out, launch.deviceRoot.string());
  putString(out, launch.bundleIdentifier);
  putString(out, launch.principalClassName);
  putMap(out, launch.environment);
  putMap(out, launch.osEnvironment);
  putWord(out, launch.quiet ? 1 : 0);
  putWord(out, static_cast<std::uint32_t>(timeout.count()));
  return out;
}

bool decodeLaunch(int fd, AppLaunch& launch, std::chrono::milliseconds& timeout) {
  std::string root;
  std::uint32_t quiet = 0, milliseconds = 0;
  if (!getString(fd, launch.entry) || !getString(fd, root) || !getString(fd, launch.bundleIdentifier) ||
      !getString(fd, launch.principalClassName) || !getMap(fd, launch.environment) ||
      !getMap(fd, launch.osEnvironment) || !getWord(fd, quiet) || !getWord(fd, milliseconds))
    return false;
  launch.deviceRoot = root;
  launch.quiet = quiet != 0;
  timeout = std::chrono::milliseconds(milliseconds);
  return true;
}

// Reply statuses beside the child's exit status.
constexpr std::int32_t kStatusTimedOut = -2;

// What a request asks: run an app and answer its status; start one and answer
// its pid; wait for a started one (the pid follows) and answer its status.
enum RequestKind : std::uint32_t { kRunRequest = 0, kStartRequest = 1, kWaitRequest = 2 };

[[noreturn]] void exitChild(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void dropOutput() {
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  ::close(devnull);
}

int runAppBody(const AppLaunch& launch);

// The fork server: a re-executed test program that starts no app process and
// runs no other thread, so that a fork of it holds what a fresh test program
// holds at its start. It runs each requested app in such a fork and answers
// with the child's status; it ends when its requests end.
int serveForks(const std::string& channelFd) {
  int channel = -1;
  if (std::sscanf(channelFd.c_str(), "%d", &channel) != 1) return 2;
  // A fork keeps only the forking thread: another one would be missing in
  // the children, with whatever it holds.
  std::error_code error;
  const auto threads = std::distance(fs::directory_iterator("/proc/self/task", error), fs::directory_iterator());
  // The server first answers whether it can fork (1) or not (0); without
  // forks the client starts each app afresh.
  const std::int32_t canFork = !error && threads == 1 ? 1 : 0;
  if (!writeAll(channel, &canFork, sizeof canFork) || !canFork) return 0;
  std::vector<pid_t> started;  // running beside the server's other apps
  auto startChild = [channel](const AppLaunch& launch) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(channel);
      if (launch.quiet) dropOutput();
      for (const auto& [k, v] : launch.osEnvironment) ::setenv(k.c_str(), v.c_str(), 1);
      exitChild(runAppBody(launch));
    }
    return pid;
  };
  for (;;) {
    std::uint32_t kind = 0;
    if (!getWord(channel, kind)) break;
    std::int32_t status = -1;
    if (kind == kWaitRequest) {
      std::uint32_t pid = 0, milliseconds = 0;
      if (!getWord(channel, pid) || !getWord(channel, milliseconds)) break;
      auto it = std::find(started.begin(), started.end(), static_cast<pid_t>(pid));
      if (it != started.end()) {
        started.erase(it);
        bool timedOut = false;
        status = waitForChild(static_cast<pid_t>(pid), std::chrono::milliseconds(milliseconds), &timedOut);
        if (timedOut) status = kStatusTimedOut;
      }
    } else {
      AppLaunch launch;
      std::chrono::milliseconds timeout{};
      if (!decodeLaunch(channel, launch, timeout)) break;
      pid_t pid = startChild(launch);
      if (pid > 0 && kind == kStartRequest) {
        started.push_back(pid);
        status = pid;
      } else if (pid > 0) {
        bool timedOut = false;
        status = waitForChild(pid, timeout, &timedOut);
        if (timedOut) status = kStatusTimedOut;
      }
    }
    if (!writeAll(channel, &status, sizeof status)) break;
  }
  for (pid_t pid : started) {  // started and never waited for
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return 0;
}

// In a child: starts the app process of `launch`, runs its body, ends the app
// process; the body's result, 1 when it returned 0 after a test failure.
int runAppBody(const AppLaunch& launch) {
  auto it = entries().find(launch.entry);
  if (it == entries().end()) {
    std::fprintf(stderr, "no app body named %s in this test program\n", launch.entry.c_str());
    return 2;
  }
  childLaunch() = launch;
  int code = 0;
  try {
    auto device = pf::Device::open(launch.deviceRoot);
    if (!device) {
      std::fprintf(stderr, "app body %s: cannot open the device: %s\n", launch.entry.c_str(),
                   device.status().description().c_str());
      return 3;
    }
    pf::AppProcessConfig config;
    config.device = *device;
    config.bundleIdentifier = launch.bundleIdentifier;
    config.environment = launch.environment;
    if (!launch.principalClassName.empty()) config.principalClassName = launch.principalClassName;
    pf::AppProcess::start(config);
    code = it->second();
    pf::AppProcess::end();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "app body %s raised: %s\n", launch.entry.c_str(), e.what());
    code = 3;
  }
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() && code == 0) code = 1;
  return code;
}

// In a child, runs the named body (or serves forks) at the start of the test
// program and exits.
class ChildAppListener : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    std::string entry = envOr(kEntryVar);
    if (entry.empty()) return;
    if (entry == kForkServerEntry) exitChild(serveForks(envOr(kForkServerFdVar)));
    AppLaunch launch;
    launch.entry = entry;
    launch.deviceRoot = envOr(kDeviceVar);
    launch.bundleIdentifier = envOr(kBundleVar);
    launch.principalClassName = envOr(kPrincipalVar);
    std::istringstream keys(envOr(kEnvKeysVar));
    std::string key;
    while (std::getline(keys, key, ','))
      if (!key.empty()) launch.environment[key] = envOr((kEnvPrefix + key).c_str());
    exitChild(runAppBody(launch));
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

namespace {

// Starts this test program again with no test selected, with the variables of
// the environment save those of this runner, the test report's and the
// shard's, plus `variables`.
pid_t execTestProgram(const std::map<std::string, std::string>& variables, bool quiet) {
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
  for (const auto& [k, v] : variables) env[k] = v;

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
    if (quiet) dropOutput();
    ::execve(exe.c_str(), argv, envp.data());
    _exit(127);
  }
  return pid;
}

// A launch naming no registered app body is a mistake in the test itself:
// it stops the test at set-up.
void requireAppBody(const std::string& entry) {
  if (!entries().count(entry)) throw std::invalid_argument("no app body named " + entry);
}

}  // namespace

ChildApp spawnApp(const AppLaunch& launch) {
  requireAppBody(launch.entry);
  std::map<std::string, std::string> variables = launch.osEnvironment;
  variables[kEntryVar] = launch.entry;
  variables[kDeviceVar] = launch.deviceRoot.string();
  variables[kBundleVar] = launch.bundleIdentifier;
  variables[kPrincipalVar] = launch.principalClassName;
  std::string keys;
  for (const auto& [k, v] : launch.environment) {
    if (k.find(',') != std::string::npos) throw std::invalid_argument("environment name with a comma: " + k);
    keys += k + ",";
    variables[kEnvPrefix + k] = v;
  }
  variables[kEnvKeysVar] = keys;
  return ChildApp(execTestProgram(variables, launch.quiet));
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
  bool timedOut = false;
  int status = waitForChild(pid_, timeout, &timedOut);
  if (timedOut) ADD_FAILURE() << "app process " << pid_ << " did not end in time";
  pid_ = -1;
  return status;
}

AppForkServer::AppForkServer() {
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) throw std::runtime_error("socketpair failed");
  ::fcntl(channel[1], F_SETFD, 0);  // the server's end stays open across its exec
  try {
    server_ = execTestProgram({{kEntryVar, kForkServerEntry}, {kForkServerFdVar, std::to_string(channel[1])}}, false);
  } catch (...) {
    ::close(channel[0]);
    ::close(channel[1]);
    throw;
  }
  ::close(channel[1]);
  channel_ = channel[0];
}

AppForkServer::~AppForkServer() {
  ::shutdown(channel_, SHUT_WR);  // the server ends at the end of its requests
  if (waitForChild(server_, std::chrono::seconds(10)) != 0) ADD_FAILURE() << "the fork server did not end cleanly";
  ::close(channel_);
}

bool AppForkServer::forks() {
  if (!answered_) {
    std::int32_t canFork = 0;
    forks_ = readAll(channel_, &canFork, sizeof canFork) && canFork == 1;
    answered_ = true;
  }
  return forks_;
}

std::int32_t AppForkServer::ask(const std::string& request) {
  std::int32_t status = -1;
  if (!writeAll(channel_, request.data(), request.size()) || !readAll(channel_, &status, sizeof status)) {
    ADD_FAILURE() << "the fork server is gone";
    return -1;
  }
  return status;
}

int AppForkServer::runApp(const AppLaunch& launch, std::chrono::milliseconds timeout) {
  requireAppBody(launch.entry);
  if (!forks()) return spawnApp(launch).wait(timeout);
  std::string request;
  putWord(request, kRunRequest);
  request += encodeLaunch(launch, timeout);
  std::int32_t status = ask(request);
  if (status == kStatusTimedOut) {
    ADD_FAILURE() << "app process " << launch.entry << " did not end in time";
    return -1;
  }
  return status;
}

int AppForkServer::startApp(const AppLaunch& launch) {
  requireAppBody(launch.entry);
  if (!forks()) {
    ChildApp child = spawnApp(launch);
    int handle = child.pid();
    spawned_.emplace(handle, std::move(child));
    return handle;
  }
  std::string request;
  putWord(request, kStartRequest);
  request += encodeLaunch(launch, std::chrono::milliseconds(0));
  std::int32_t pid = ask(request);
  if (pid <= 0) ADD_FAILURE() << "app process " << launch.entry << " did not start";
  return pid;
}

int AppForkServer::waitApp(int handle, std::chrono::milliseconds timeout) {
  if (!forks()) {
    auto it = spawned_.find(handle);
    if (it == spawned_.end()) return -1;
    int status = it->second.wait(timeout);
    spawned_.erase(it);
    return status;
  }
  std::string request;
  putWord(request, kWaitRequest);
  putWord(request, static_cast<std::uint32_t>(handle));
  putWord(request, static_cast<std::uint32_t>(timeout.count()));
  std::int32_t status = ask(request);
  if (status == kStatusTimedOut) {
    ADD_FAILURE() << "app process " << handle << " did not end in time";
    return -1;
  }
  return status;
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

std::shared_ptr<pf::Device> openDevice(const fs::path& root) {
  auto device = pf::Device::open(root);
  if (!device)
    throw std::runtime_error("cannot open the device " + root.string() + ": " + device.status().description());
  return *device;
}

TempDevice::TempDevice() : root_(makeTempDirectory("lw-device")), device_(openDevice(root_)) {}

TempDevice::~TempDevice() {
  device_.reset();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace lwtest
