#pragma once

// The log folder's file work: naming log files by their creation time,
// creating them, measuring the folder and trimming it. LWLogFile writes the
// SDK's own file through it; the wrapper library calls it directly for the
// file that captures standard error.
//
// Every failure is one line straight to the system log, "[Lanternway:Error]: "
// and the message; nothing here raises or goes through the log level.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/LWExport.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"

namespace pf {
class DateFormatter;
}

// Above this many bytes the log folder is trimmed, oldest files first.
inline constexpr std::int64_t LWLogFolderMaxSize = 20971520;

class LW_EXPORT LWLogHelper {
 public:
  LWLogHelper() = delete;

  // The formatter of the time in file names, "yyyy-MM-dd H.mm.ss.SSS", made
  // once per app process.
  static std::shared_ptr<pf::DateFormatter> timestampDateFormatter();
  // BASE + " " + the formatted date + ".log".
  static std::string appendDateToFileName(pf::Date date, std::string_view baseName);

  // "LanternwayLogs" below the app's Application Support folder; nothing is
  // created. Empty when no app process runs.
  static std::optional<std::string> lanternwayLogsFolderPath();
  static std::optional<pf::URL> lanternwayLogsFolderURL();
  static std::uint64_t lanternwayLogsFolderSize();
  // Bytes of every file below PATH, hidden files skipped.
  static std::uint64_t sizeOfFolder(const std::string& path);
  // Deletes the oldest files while the folder is over the limit; the newest
  // always stays.
  static void rotateLogFiles();
  // Makes the folder and an empty file NAME in it (an existing file stays as
  // it is) and answers the file's path, also when making it failed.
  static std::string createLogFileWithName(const std::string& name);
  static bool isLogsStorageFull();

  // A failure of the log's own file work: "[Lanternway:Error]: MESSAGE" to
  // the system log only.
  static void reportFailure(std::string_view message);
};
