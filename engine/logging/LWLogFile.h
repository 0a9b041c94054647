#pragma once

// LWLog's file side: when file logging is on, every line LWLog writes is also
// appended, with a time stamp and the process identifier, to this process's
// file in the log folder ("lanternway <creation time>.log", LWLogHelper.h).
// One instance per app process, made on first use; it registers itself as a
// line sink of LWLog once.
//
// The folder is not measured at every line: the size of the other files is
// measured when the file is created, after a rotation and after a deletion,
// and kept in between (also when it is zero, as in a folder that holds only
// the current file). A rotation that leaves the folder over the limit (this
// file alone is over it) is not tried again until the file is made again.
// Nor is the file looked up by its path at every line: it stays open between
// lines, and the open descriptor tells when the file was removed (it has no
// name left), so the next line makes it again.
//
// Failures go straight to the system log and never stop a line from reaching
// it; a file that cannot be opened leaves no handle and the next line tries
// again.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <atomic>

#include "base/LWExport.h"
#include "engine/logging/LWLogLineStamp.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

class LW_EXPORT LWLogFile {
 public:
  // The process's instance (made on first use).
  static std::shared_ptr<LWLogFile> sharedInstance();

  // Switch file logging on or off; each change writes its Status line to
  // the system log. Neither opens nor closes the file.
  static void enableLoggingToFile();
  static void disableLoggingToFile();
  static bool isLoggingToFileEnabled();
  static void deleteLogFilesOfSharedInstance();

  // Eight lines about the app and device for the export's "Debug.info".
  static std::string applicationDebugInfo();
  // Where the debug information gets the app configuration and tunnelling
  // configuration descriptions (the engine installs them; "(null)" until).
  static void setDebugInfoSources(std::function<std::string()> appConfiguration,
                                  std::function<std::string()> tunnelingConfiguration);

  // The wrapper writes standard error into its own file meanwhile.
  void setLoggingToFileSuspended(bool suspended) { suspended_.store(suspended); }
  bool isLoggingToFileSuspended() const { return suspended_.load(); }
  bool loggingToFileEnabled() const { return enabled_.load(); }

  // Opens (or re-creates) the file and rotates the folder when it is full.
  void updateLogFileHandle();
  // Appends LINE when file logging is on and not suspended.
  void writeLogToFileIfNeeded(std::string_view prefixedLine);
  // Closes the file and removes the folder; the next line makes both again
  // under the same name. While standard error is captured into a file of the
  // folder (the wrapper's running capture), that file and the folder stay
  // and every other file goes.
  void deleteLogFiles();
  // The folder as a binary property list (an array of {"LanternwayLogFilename",
  // "LanternwayLogFileData"}, this process's file first, then "Debug.info"),
  // handed to COMPLETION on a global queue; nullopt when file logging is off
  // or the export fails (at once, on the caller's thread, when it is off).
  void exportLogsWithCompletion(std::function<void(std::optional<pf::Bytes>)> completion);

  std::string currentLogFileName() PF_EXCLUDES(mutex_);
  std::string lwLogFilePath();
  std::int64_t currentLogsFolderSize();
  std::int64_t processIdentifier() const { return processIdentifier_; }

  LWLogFile();  // through sharedInstance
 private:
  void closeHandle() PF_REQUIRES(mutex_);
  std::uint64_t handleOffset() PF_REQUIRES(mutex_);
  // The other files plus this one over the folder limit.
  bool folderOverLimit() PF_REQUIRES(mutex_);
  bool currentFileIsWritable() PF_REQUIRES(mutex_);
  void measureOtherFiles() PF_REQUIRES(mutex_);
  bool fileEndsInsideALine() PF_REQUIRES(mutex_);

  pf::RecursiveMutex mutex_;
  std::atomic<bool> suspended_{false};
  std::atomic<bool> enabled_{false};
  pf::Id logFileHandle_ PF_GUARDED_BY(mutex_);
  pf::Id lineEndCheckedHandle_ PF_GUARDED_BY(mutex_);  // the handle whose file is known to end with a whole line
  LWLogLineStamp stamp_ PF_GUARDED_BY(mutex_);
  std::string lwLogFilePath_ PF_GUARDED_BY(mutex_);
  std::int64_t processIdentifier_ = 0;  // set once made
  std::string currentLogFileName_ PF_GUARDED_BY(mutex_);
  std::int64_t currentLogsFolderSize_ PF_GUARDED_BY(mutex_) = 0;
  bool otherFilesMeasured_ PF_GUARDED_BY(mutex_) = false;  // currentLogsFolderSize_ holds a measurement
  bool rotationLeftFolderFull_ PF_GUARDED_BY(mutex_) =
      false;  // the last rotation could not bring the folder under the limit
};
