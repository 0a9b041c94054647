#include "platform/app/AppProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/app/LaunchCode.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/ProcessInfo.h"
#include "platform/app/detail/Sandbox.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/device/detail/DeviceState.h"
#include "platform/dispatch/Queue.h"
#include "platform/host/Env.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

RecursiveMutex gMutex;
AppProcess* gCurrent PF_GUARDED_BY(gMutex) = nullptr;

int gGuidedAccessObserver;

// Darwin notifications reach app code on the main queue, as on the OS, and
// the device's Guided Access changes become the app's own notification.
void connectToDevice(AppProcess& app) {
  DarwinNotifyCenter::setExecutor([](std::function<void()> work) { mainQueue()->async(std::move(work)); });
  app.device().notifyCenter().addObserver(
      &gGuidedAccessObserver, kGuidedAccessChangedDarwinNotification, [](const std::string&) {
        if (AppProcess::current())
          NotificationCenter::defaultCenter()->post(UIAccessibilityGuidedAccessStatusDidChangeNotification);
      });
}

void disconnectFromDevice(AppProcess& app) {
  app.device().notifyCenter().removeEveryObserver(&gGuidedAccessObserver);
  DarwinNotifyCenter::setExecutor(nullptr);
}

// Descriptors 0 to 2 stay open for the life of the process, as the OS
// keeps them: one that is closed when the app process starts is opened on
// /dev/null. Otherwise the next descriptor the process opens (the notify
// socket, a file) would take the number, and whatever writes to standard
// error, or puts a file over it, would reach that instead.
void keepStandardDescriptorsOpen() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    auto opened = Env::current().open("/dev/null", O_RDWR);
    if (!opened.ok()) continue;
    if (*opened == fd) {
      (void)::fcntl(fd, F_SETFD, 0);  // inherited by child processes, as standard descriptors are
    } else {
      (void)::dup2(*opened, fd);  // not a file: a descriptor number; dup2 leaves close-on-exec off
      (void)Env::current().close(*opened);
    }
  }
}

std::vector<std::function<void()>>& endHandlers() {
  static auto* handlers = new std::vector<std::function<void()>>();
  return *handlers;
}

// Whether this OS process is the program the launcher ran (it execs, so the
// process id it names is the program's), not one the program started: a
// launched program may start another app's program (a share extension
// beside its host app), which runs as its own app. Without the id, any.
bool launchedHere() {
  const char* process = std::getenv(kLaunchedProcessVariable);
  return !process || std::string(process) == std::to_string(::getpid());
}

}  // namespace

AppProcess& AppProcess::start(const AppProcessConfig& config) {
  keepStandardDescriptorsOpen();
  AppProcess& started = [&config]() -> AppProcess& {
    RecursiveMutexLock lock(gMutex);
    if (gCurrent)
      throw AppProcessError("an app process is already running in this process: " + gCurrent->bundleIdentifier());
    if (!config.device) throw AppProcessError("an app process needs a device");
    if (config.bundleIdentifier.empty()) throw AppProcessError("an app process needs a bundle identifier");
    auto installed = config.device->app(config.bundleIdentifier);
    if (!installed || !installed->present) {
      // An unusable device folder reads as an empty device: say which and why.
      if (Status readable = detail::DeviceState::load(config.device->root()).status(); !readable)
        throw AppProcessError("the device folder " + config.device->root().string() +
                              " cannot be used: " + readable.description());
      throw AppProcessError("app " + config.bundleIdentifier + " is not installed on the device");
    }
    if (const char* launched = std::getenv(kLaunchedAppVariable);
        launched && launchedHere() && config.bundleIdentifier != launched)
      throw AppProcessError("the program was launched as the app " + std::string(launched) + " and starts as the app " +
                            config.bundleIdentifier + ": a program runs as the app it is launched as");
    auto home = Env::current().stat(config.device->appContainerPath(config.bundleIdentifier));
    if (!home || home->kind != FileKind::Directory)
      throw AppProcessError("app " + config.bundleIdentifier + " has no container");
    auto* app = new AppProcess(config);
    if (Status made = app->container_.create(); !made) {
      delete app;
      throw AppProcessError("the container of app " + config.bundleIdentifier +
                            " cannot be made: " + made.description());
    }
    gCurrent = app;
    // From here on the process's file calls stay in the app's sandbox.
    setSandbox(std::make_shared<const SandboxProfile>(sandbox::profileOf(*app)));
    connectToDevice(*gCurrent);
    return *gCurrent;
  }();
  // The loaded libraries' launch code (LaunchCode.h), outside the lock: it
  // may look at the app from other threads.
  detail::runLaunchCode();
  return started;
}

AppProcess::AppProcess(const AppProcessConfig& config)
    : config_(config),
      container_(AppContainer::at(config.device->appContainerPath(config.bundleIdentifier))),
      pid_(static_cast<int>(::getpid())) {
  processName_ = config.processName;
  if (processName_.empty()) {
    auto dot = config.bundleIdentifier.rfind('.');
    processName_ = dot == std::string::npos ? config.bundleIdentifier : config.bundleIdentifier.substr(dot + 1);
  }
}

AppProcess::~AppProcess() = default;

AppProcess* AppProcess::current() {
  RecursiveMutexLock lock(gMutex);
  return gCurrent;
}

AppProcess& AppProcess::require() {
  AppProcess* app = current();
  if (!app) throw AppProcessError("no app process is running");
  return *app;
}

void AppProcess::end() {
  // End handlers run outside gMutex: they take their own subsystems' locks,
  // and those subsystems hold them while registering a handler. A handler
  // registered while others run is run in the next round.
  for (;;) {
    std::vector<std::function<void()>> handlers;
    {
      RecursiveMutexLock lock(gMutex);
      if (!gCurrent) return;
      if (endHandlers().empty()) {
        disconnectFromDevice(*gCurrent);
        setSandbox(nullptr);
        delete gCurrent;
        gCurrent = nullptr;
        return;
      }
      handlers = std::move(endHandlers());
      endHandlers().clear();
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) (*it)();
  }
}

void AppProcess::addEndHandler(std::function<void()> handler) {
  RecursiveMutexLock lock(gMutex);
  endHandlers().push_back(std::move(handler));
}

std::vector<std::string> AppProcess::appGroups() const {
  auto installed = config_.device->app(config_.bundleIdentifier);
  return installed ? installed->appGroups : std::vector<std::string>{};
}

fs::path AppProcess::groupContainer(const std::string& groupIdentifier) const {
  for (const auto& g : appGroups())
    if (g == groupIdentifier) {
      fs::path dir = config_.device->groupContainerPath(g);
      (void)Env::current().makeDirectories(dir / "Library" / "Preferences");  // a failure shows at the first write
      return dir;
    }
  return {};
}

void AppProcess::setExitHook(ExitHook hook) { exitHook_ = std::move(hook); }

void AppProcess::exit(int status) {
  if (exitHook_) {
    exitHook_(status);
    return;
  }
  std::exit(status);
}

DarwinNotifyCenter* darwinNotifyCenter() {
  AppProcess* app = AppProcess::current();
  return app ? &app->device().notifyCenter() : nullptr;
}

uint32_t notifyPost(const std::string& name) {
  DarwinNotifyCenter* center = darwinNotifyCenter();
  return center ? center->post(name) : DarwinNotifyCenter::kStatusFailed;
}

fs::path homeDirectory() { return AppProcess::require().container().home; }
fs::path temporaryDirectory() { return AppProcess::require().container().tmp; }

}  // namespace pf
