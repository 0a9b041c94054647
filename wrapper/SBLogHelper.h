#pragma once

// Standard-error capture: from the start of each app process the wrapper
// points descriptor 2 at "sandbox <start time>.log" in the SDK's log folder
// (mode 0600), where the SDK keeps, rotates and exports it with its own
// files; while it captures, the SDK suspends its own file writing. The
// managed configuration decides later whether the capture goes on.
//
// Standard error is pointed back by duplicating a descriptor kept from the
// start, never by opening the path it had again: a pipe or a terminal
// comes back as it was, and a file is not truncated or replaced.

#include <optional>
#include <string>

#include "base/LWExport.h"

class LW_EXPORT SBLogHelper {
 public:
  SBLogHelper() = delete;

  // Once per app process: remembers where descriptor 2 points (its path from
  // /proc/self/fd/2 and a duplicate of the descriptor), then starts.
  static void load();
  static bool isLogInterceptionStarted();
  static void startInterceptingLogs();
  static void stopInterceptingLogsPreservingFile(bool keep);

  // The path behind descriptor FD, or nothing.
  static std::optional<std::string> filePathFromDescriptor(int fd);
  // Opens PATH for appending (created 0600); -1 for no path or a failure.
  static int newFileDescriptorForPath(const char* path);
  // Points descriptor 2 at PATH; answers -1 when PATH cannot be opened.
  static int replaceStdErrDescriptorWithNewPath(const char* path);

  // The current capture file, nothing before the first start and after a
  // stop that dropped it.
  static std::optional<std::string> currentLogPath();
};
