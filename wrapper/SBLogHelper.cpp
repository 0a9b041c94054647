#include "wrapper/SBLogHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/LWLogHelper.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/AppProcess.h"
#include "platform/app/FileManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/host/Env.h"
#include "wrapper/SBLog.h"

namespace {

namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

// Process-wide, as on the OS: descriptor 2 belongs to the whole process.
struct CaptureState {
  int stdErrOutputFileDescriptor = -1;
  int originalDescriptor = -1;  // a duplicate of descriptor 2 made at load
  std::optional<std::string> originalPath;
  std::optional<std::string> currentLogPath;
  // Set by a load in an app process; its end handler clears it, so the next
  // app process hosted by this OS process loads afresh.
  bool loadedInAppProcess = false;
  // Whether the capture put its file over descriptor 2 (and the stop has to
  // give it back).
  bool movedStandardError = false;
};

CaptureState& state() {
  static auto* s = new CaptureState;
  return *s;
}

void suspendSDKFileLogging(bool suspended) {
  wrapperPrivate::setLoggingToFileSuspended(Lanternway::runtimeClass(), suspended);
}

// Points descriptor 2 back at what it was at load.
bool restoreStandardError() {
  const int original = state().originalDescriptor;
  return original >= 0 && ::dup2(original, STDERR_FILENO) >= 0;
}

}  // namespace

std::optional<std::string> SBLogHelper::filePathFromDescriptor(int fd) {
  auto target = pf::Env::current().readLink("/proc/self/fd/" + std::to_string(fd));
  if (!target) return std::nullopt;
  return target->string();
}

void SBLogHelper::load() {
  CaptureState& s = state();
  if (s.loadedInAppProcess) return;
  if (pf::AppProcess::current()) {
    s.loadedInAppProcess = true;
    pf::AppProcess::addEndHandler([] { state().loadedInAppProcess = false; });
  }
  s.originalPath = filePathFromDescriptor(STDERR_FILENO);
  // Kept for the restore: a duplicate of what descriptor 2 is now.
  if (s.originalDescriptor >= 0) ::close(s.originalDescriptor);
  s.originalDescriptor = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  s.stdErrOutputFileDescriptor = -1;
  s.movedStandardError = false;
  s.currentLogPath.reset();
  startInterceptingLogs();
}

bool SBLogHelper::isLogInterceptionStarted() {
  const CaptureState& s = state();
  return s.currentLogPath && s.currentLogPath != s.originalPath;
}

std::optional<std::string> SBLogHelper::currentLogPath() { return state().currentLogPath; }

void SBLogHelper::startInterceptingLogs() {
  CaptureState& s = state();
  if (s.stdErrOutputFileDescriptor != -1) {
    sbLog(SBLogError, "Attempted to replace STDERR output twice.");
    return;
  }
  sbLog(SBLogStatus, "[LanternwayWrapper] Starting logs interception.");
  LWLogHelper::rotateLogFiles();
  const std::string name = LWLogHelper::appendDateToFileName(pf::Clock::date(), "sandbox");
  s.currentLogPath = LWLogHelper::createLogFileWithName(name);
  s.stdErrOutputFileDescriptor = replaceStdErrDescriptorWithNewPath(s.currentLogPath->c_str());
  if (!s.movedStandardError) {
    // Nothing goes to the file: the capture has not started, its empty file
    // goes, the SDK's own file keeps the log and a later decision tries again.
    (void)pf::Env::current().remove(*s.currentLogPath);
    s.currentLogPath.reset();
    s.stdErrOutputFileDescriptor = -1;
    return;
  }
  suspendSDKFileLogging(true);
}

void SBLogHelper::stopInterceptingLogsPreservingFile(bool keep) {
  CaptureState& s = state();
  suspendSDKFileLogging(false);
  if (s.stdErrOutputFileDescriptor != -1) {
    if (s.movedStandardError && !restoreStandardError()) sbLog(SBLogError, "Error resetting original STDERR.");
    s.movedStandardError = false;
    s.stdErrOutputFileDescriptor = -1;
  } else {
    sbLog(SBLogError, "No file streams were found.");
  }
  if (!keep) {
    if (s.currentLogPath) {
      std::optional<pf::Error> error;
      pf::Id manager = pf::msg::NSFileManager::defaultManager(pf::FileManager::runtimeClass());
      if (!pf::msg::NSFileManager::removeItemAtPath(manager, *s.currentLogPath, &error))
        sbLog(SBLogError, "Error removing temporary file %@", error ? error->description() : std::string("(null)"));
    }
    s.currentLogPath.reset();
  }
}

int SBLogHelper::newFileDescriptorForPath(const char* path) {
  if (!path) {
    sbLog(SBLogError, "Attempted to create a file at nil path.");
    return -1;
  }
  auto fd = pf::Env::current().open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (!fd) {
    errno = fd.error().systemError ? fd.error().systemError : EIO;
    return -1;
  }
  // A file the log folder made beforehand keeps only its owner's rights too.
  (void)pf::Env::current().setMode(path, 0600);
  return *fd;
}

int SBLogHelper::replaceStdErrDescriptorWithNewPath(const char* path) {
  const int fd = newFileDescriptorForPath(path);
  if (fd == -1) {
    sbLog(SBLogError, "Error creating file descriptor %i", errno);
    return -1;
  }
  // Descriptor 2 takes the file whatever it is (a file, a pipe, a device, a
  // socket such as a service manager's journal). When it was closed the file
  // took its number already; it is then kept open, and inherited as
  // standard error is.
  if (fd == STDERR_FILENO) {
    (void)::fcntl(fd, F_SETFD, 0);  // not a file: a descriptor flag
    state().movedStandardError = true;
    return fd;
  }
  if (::dup2(fd, STDERR_FILENO) < 0) {
    sbLog(SBLogError, "Error intercepting file descriptor %i", errno);
  } else {
    state().movedStandardError = true;
  }
  // Descriptor 2 holds the file now; the opened one is not needed.
  (void)pf::Env::current().close(fd);
  return fd;
}
