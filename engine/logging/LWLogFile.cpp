#include "engine/logging/LWLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "base/LWLogHelper.h"
#include "base/LWLogHooks.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/PerProcess.h"
#include "platform/app/ProcessInfo.h"
#include "platform/app/Sysctl.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "platform/i18n/TimeZone.h"
#include "platform/objects/FileHandle.h"

namespace {

namespace fh = pf::msg::NSFileHandle;
constexpr const char* kSdkLogBaseName = "lanternway";

struct DebugInfoSources {
  pf::Mutex mutex;
  std::function<std::string()> appConfiguration;
  std::function<std::string()> tunnelingConfiguration;
};
DebugInfoSources& debugInfoSources() {
  static auto* sources = new DebugInfoSources();
  return *sources;
}

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

std::string mainBundleValue(const char* key) {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  const pf::Plist value = pf::msg::NSBundle::objectForInfoDictionaryKey(bundle, std::string(key));
  return value.asString() ? *value.asString() : std::string("(null)");
}

// Every file of the folder below it, hidden ones skipped, as paths relative
// to FOLDER in the manager's listing order.
void listFiles(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
  auto manager = pf::FileManager::defaultManager();
  auto names = manager->contentsOfDirectory(relative.empty() ? folder : folder + "/" + relative);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!name.empty() && name.front() == '.') continue;
    const std::string entry = relative.empty() ? name : relative + "/" + name;
    bool isDirectory = false;
    if (manager->fileExists(folder + "/" + entry, &isDirectory) && isDirectory) {
      listFiles(folder, entry, out);
    } else {
      out.push_back(entry);
    }
  }
}

std::optional<pf::Bytes> readFile(const std::string& path) {
  pf::Id data = pf::FileManager::defaultManager()->contentsAtPath(path);
  auto* bytes = pf::objectAs<pf::Data>(data.get());
  if (!bytes) return std::nullopt;
  return pf::Bytes(bytes->bytes());
}

pf::Plist exportEntry(const std::string& name, pf::Bytes data) {
  return pf::Plist(pf::PlistDictionary{{"LanternwayLogFilename", pf::Plist(name)},
                                       {"LanternwayLogFileData", pf::Plist(std::move(data))}});
}

// The name of the file in FOLDER that standard error writes to (the wrapper's
// capture), if any.
std::optional<std::string> runningCaptureIn(const std::string& folder) {
  pf::Env& env = pf::Env::current();
  auto standardError = env.statDescriptor(STDERR_FILENO);
  if (!standardError || standardError->kind != pf::FileKind::Regular || standardError->links == 0) return std::nullopt;
  auto names = env.list(folder);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    auto info = env.stat(folder + "/" + name, false);
    if (info && info->device == standardError->device && info->inode == standardError->inode) return name;
  }
  return std::nullopt;
}

void registerHooksOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A line may come from a worker thread while the app process ends (the
    // engine's last release logs "Stopped."): with no app process there is
    // no file to write, whether it ended before the check or during the call.
    LWLogHooks::addLineSink([](std::string_view line) {
      if (!pf::AppProcess::current()) return;
      try {
        LWLogFile::sharedInstance()->writeLogToFileIfNeeded(line);
      } catch (const pf::AppProcessError&) {
      }
    });
    LWLogHooks::addFileSwitch([](bool suspended) {
      if (!pf::AppProcess::current()) return;
      try {
        LWLogFile::sharedInstance()->setLoggingToFileSuspended(suspended);
      } catch (const pf::AppProcessError&) {
      }
    });
  });
}

// The switch must be in place before the first line: the wrapper suspends file
// logging while the library loads, before anything asks for the file side.
[[maybe_unused]] const bool kHooksRegisteredAtLoad = (registerHooksOnce(), true);

}  // namespace

std::shared_ptr<LWLogFile> LWLogFile::sharedInstance() {
  static auto* shared = new pf::PerProcess<LWLogFile>();
  auto instance = shared->get([] { return std::make_shared<LWLogFile>(); });
  registerHooksOnce();
  return instance;
}

LWLogFile::LWLogFile() : currentLogFileName_(LWLogHelper::appendDateToFileName(pf::Clock::date(), kSdkLogBaseName)) {
  processIdentifier_ = pf::msg::NSProcessInfo::processIdentifier(pf::ProcessInfo::processInfo());
}

std::string LWLogFile::currentLogFileName() {
  pf::RecursiveMutexLock lock(mutex_);
  return currentLogFileName_;
}

void LWLogFile::enableLoggingToFile() {
  auto log = sharedInstance();
  if (!log->enabled_.exchange(true)) pf::systemLog("[Lanternway:Status] Logging to file is enabled.");
}

void LWLogFile::disableLoggingToFile() {
  auto log = sharedInstance();
  if (log->enabled_.exchange(false)) pf::systemLog("[Lanternway:Status] Logging to file is disabled.");
}

bool LWLogFile::isLoggingToFileEnabled() { return sharedInstance()->loggingToFileEnabled(); }

void LWLogFile::deleteLogFilesOfSharedInstance() { sharedInstance()->deleteLogFiles(); }

std::string LWLogFile::lwLogFilePath() {
  pf::RecursiveMutexLock lock(mutex_);
  return lwLogFilePath_;
}

std::int64_t LWLogFile::currentLogsFolderSize() {
  pf::RecursiveMutexLock lock(mutex_);
  return currentLogsFolderSize_;
}

std::uint64_t LWLogFile::handleOffset() { return logFileHandle_ ? fh::offsetInFile(logFileHandle_) : 0; }

void LWLogFile::measureOtherFiles() {
  const auto folderSize = static_cast<std::int64_t>(LWLogHelper::lanternwayLogsFolderSize());
  currentLogsFolderSize_ = std::max<std::int64_t>(0, folderSize - static_cast<std::int64_t>(handleOffset()));
  otherFilesMeasured_ = true;
}

bool LWLogFile::folderOverLimit() {
  return currentLogsFolderSize_ + static_cast<std::int64_t>(handleOffset()) > LWLogFolderMaxSize;
}

// Asked of the open descriptor, not the path: a file removed (or replaced, or
// rotated away) while open has no name left, and the next line makes it again.
bool LWLogFile::currentFileIsWritable() {
  const int fd = fh::fileDescriptor(logFileHandle_);
  if (fd < 0) return false;
  auto info = pf::Env::current().statDescriptor(fd);
  return info && info->links > 0;
}

void LWLogFile::closeHandle() {
  if (!logFileHandle_) return;
  fh::synchronizeAndReturnError(logFileHandle_, nullptr);
  fh::closeAndReturnError(logFileHandle_, nullptr);
  logFileHandle_ = nullptr;
}

void LWLogFile::updateLogFileHandle() {
  pf::RecursiveMutexLock lock(mutex_);
  if (!otherFilesMeasured_ && logFileHandle_) measureOtherFiles();
  if (!rotationLeftFolderFull_ && folderOverLimit()) {
    LWLogHelper::rotateLogFiles();
    // Measured again; a folder that stays full (this file alone over the
    // limit) is not walked again at every line, only once the file is made
    // again or the folder deleted.
    measureOtherFiles();
    rotationLeftFolderFull_ = folderOverLimit();
  }
  if (logFileHandle_ && currentFileIsWritable()) return;

  closeHandle();
  const std::string path = LWLogHelper::createLogFileWithName(currentLogFileName_);
  std::optional<pf::Error> error;
  pf::Id handle = fh::fileHandleForWritingToURL(pf::FileHandle::runtimeClass(), pf::URL::fileURL(path), &error);
  if (!handle) {
    pf::systemLog(pf::format("[Lanternway:Error]: Creating lanternway.log file handle returned nil. %@",
                             error ? error->description() : std::string("(null)")));
    return;
  }
  fh::seekToEndReturningOffset(handle, nullptr, nullptr);
  logFileHandle_ = std::move(handle);
  lwLogFilePath_ = path;
  measureOtherFiles();
  rotationLeftFolderFull_ = false;
}

// Whether the current file's last byte, at the end the handle now moves to,
// is not a line break: a line torn by a failed write or a crash.
bool LWLogFile::fileEndsInsideALine() {
  std::uint64_t end = 0;
  if (!fh::seekToEndReturningOffset(logFileHandle_, &end, nullptr) || end == 0) return false;
  auto& env = pf::Env::current();
  auto fd = env.open(lwLogFilePath_, O_RDONLY);
  if (!fd) return false;
  std::uint8_t last = '\n';
  (void)env.readAt(*fd, std::span(&last, 1), end - 1);
  (void)env.close(*fd);
  return last != '\n';
}

void LWLogFile::writeLogToFileIfNeeded(std::string_view prefixedLine) {
  if (!enabled_.load() || suspended_.load()) return;
  pf::RecursiveMutexLock lock(mutex_);
  updateLogFileHandle();
  if (!logFileHandle_) return;
  std::string line = pf::format("%@ %ld %@\n", stamp_.text(pf::Clock::date()), processIdentifier_, prefixedLine);
  // A file met for the first time, or after a failed write, may end in a torn
  // line: it is ended first, in the same write as the line.
  if (lineEndCheckedHandle_ != logFileHandle_) {
    if (fileEndsInsideALine()) line.insert(line.begin(), '\n');
    lineEndCheckedHandle_ = logFileHandle_;
  }
  try {
    fh::writeData(logFileHandle_, pf::make<pf::Data>(pf::Bytes::fromString(line)));
  } catch (const pf::Exception& e) {
    lineEndCheckedHandle_ = nullptr;
    pf::systemLog(
        pf::format("[Lanternway:Error] Error writing to lanternway.log file. Name: %@, reason: %@, userInfo: %@.",
                   e.name(), e.reason(), "(null)"));
  }
}

// The folder goes, and the next line makes it again; a file of it that
// standard error writes to (the wrapper's running capture) stays, with the
// folder.
void LWLogFile::deleteLogFiles() {
  auto folder = LWLogHelper::lanternwayLogsFolderPath();
  if (!folder) {
    pf::systemLog("[Lanternway:Error]: Failed retrieving LanternwayLogs directory.");
    return;
  }
  pf::RecursiveMutexLock lock(mutex_);
  closeHandle();
  auto manager = pf::FileManager::defaultManager();
  std::optional<pf::Error> error;
  if (auto capture = runningCaptureIn(*folder)) {
    // Standard error is being captured into this folder: its file stays and
    // goes on filling, every other file goes.
    for (const std::string& name : manager->contentsOfDirectory(*folder).value_or(std::vector<std::string>{})) {
      if (name == *capture) continue;
      error.reset();
      if (!manager->removeItem(*folder + "/" + name, &error) && error)
        pf::systemLog(pf::format("[Lanternway:Error]: Unable to delete file %@, error: %@.", name,
                                 error->localizedDescription()));
    }
  } else if (!manager->removeItem(*folder, &error) && error &&
             !(error->domain() == "NSCocoaErrorDomain" && error->code() == 4)) {
    pf::systemLog(pf::format("[Lanternway:Error]: Unable to delete directory %@, error: %@.", *folder,
                             error->localizedDescription()));
  }
  currentLogsFolderSize_ = 0;
  otherFilesMeasured_ = false;
  rotationLeftFolderFull_ = false;
}

void LWLogFile::exportLogsWithCompletion(std::function<void(std::optional<pf::Bytes>)> completion) {
  if (!enabled_.load()) {
    completion(std::nullopt);
    return;
  }
  auto folder = LWLogHelper::lanternwayLogsFolderPath();
  if (!folder) {
    pf::systemLog("[Lanternway:Error]: Failed retrieving LanternwayLogs directory.");
    completion(std::nullopt);
    return;
  }
  pf::Plist::Array entries;
  std::string current;  // the file being written, exported first
  {
    pf::RecursiveMutexLock lock(mutex_);
    current = currentLogFileName_;
    closeHandle();
    auto names = pf::FileManager::defaultManager()->contentsOfDirectory(*folder);
    if (names && std::find(names->begin(), names->end(), currentLogFileName_) != names->end()) {
      if (auto data = readFile(*folder + "/" + currentLogFileName_)) {
        entries.push_back(exportEntry(currentLogFileName_, std::move(*data)));
      }
    }
  }
  pf::globalQueue()->async([folder = *folder, current = std::move(current), entries = std::move(entries),
                            completion = std::move(completion)]() mutable {
    std::vector<std::string> files;
    listFiles(folder, std::string(), files);
    for (const std::string& name : files) {
      if (name == current) continue;
      if (auto data = readFile(folder + "/" + name)) entries.push_back(exportEntry(name, std::move(*data)));
    }
    if (!entries.empty()) entries.push_back(exportEntry("Debug.info", pf::Bytes::fromString(applicationDebugInfo())));
    std::string error;
    auto data = pf::Plist(std::move(entries)).write(pf::PlistFormat::Binary, &error);
    if (!data) {
      pf::systemLog(pf::format("[Lanternway:Error]: Failed to export logs. Error: %@", error));
      completion(std::nullopt);
      return;
    }
    completion(std::move(*data));
  });
}

void LWLogFile::setDebugInfoSources(std::function<std::string()> appConfiguration,
                                    std::function<std::string()> tunnelingConfiguration) {
  auto& sources = debugInfoSources();
  pf::MutexLock lock(sources.mutex);
  sources.appConfiguration = std::move(appConfiguration);
  sources.tunnelingConfiguration = std::move(tunnelingConfiguration);
}

std::string LWLogFile::applicationDebugInfo() {
  std::function<std::string()> appConfiguration, tunnelingConfiguration;
  {
    auto& sources = debugInfoSources();
    pf::MutexLock lock(sources.mutex);
    appConfiguration = sources.appConfiguration;
    tunnelingConfiguration = sources.tunnelingConfiguration;
  }
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  pf::Id zone = pf::msg::NSTimeZone::systemTimeZone(pf::TimeZone::runtimeClass());
  std::string text;
  text += pf::format("Version: %@\n", mainBundleValue("CFBundleVersion"));
  text += pf::format("BundleIdentifier: %@\n", textOrNull(pf::msg::NSBundle::bundleIdentifier(bundle)));
  text += pf::format("Model: %@\n", textOrNull(pf::sysctlString("hw.machine")));
  text += pf::format("Platform Version: %@\n",
                     pf::msg::NSProcessInfo::operatingSystemVersionString(pf::ProcessInfo::processInfo()));
  text += pf::format("SDK: %@\n", mainBundleValue("DTSDKName"));
  text += pf::format("%@ (%@)\n", pf::msg::NSTimeZone::name(zone), pf::msg::NSTimeZone::abbreviation(zone));
  text += pf::format("Application Configuration: %@\n", appConfiguration ? appConfiguration() : "(null)");
  text += pf::format("Tunneling Configuration: %@\n", tunnelingConfiguration ? tunnelingConfiguration() : "(null)");
  return text;
}
