#pragma once

// The SDK's one logger. Every line carries a level and is written only when
// that level is at or below the process-wide current level; the level test
// comes before any formatting, so a disabled level costs one comparison.
//
// Three writers share it, each with its own prefix:
//   the SDK itself     "[Lanternway:<level>] <message>"        lwLogAtLevel...
//   the wrapper        "[LanternwayWrapper:<level>] <message>" wrapperLogAtLevel...
//   the host app       "[<level>] <message>"                   logAtLevel...
// Each writer has three forms: a ready message, a format with its arguments,
// and a format with an argument list. Formats use the system's specifiers
// (%@ %s %d ...) and go through the platform's formatter; they must be string
// literals, so text from outside can never act as a format.
//
// A written line goes to the system log and then to every line sink (the log
// file writer registers one; see LWLogHooks.h).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Format.h"

enum LWLogLevel : int {
  LWLogLevelError = 0,
  LWLogLevelWarning = 1,
  LWLogLevelStatus = 2,
  LWLogLevelInfo = 3,
  LWLogLevelVerbose = 4,
  LWLogLevelDebug = 5,
};

class LW_EXPORT LWLog {
 public:
  LWLog() = delete;

  // Changes the current level. A new value writes "Lanternway log level
  // changed to <name>" at Status (judged against the old level), stores the
  // level and tells every level observer; the same value does nothing.
  static void setLogLevel(int level);
  static int logLevel() noexcept;
  static bool shouldLogAtLevel(int level) noexcept;

  // The level's name as printed in a line's prefix ("Error" ... "Debug");
  // "Unknown" outside 0 to 5.
  static const char* levelName(int level) noexcept;

  // --- The SDK's own lines: "[Lanternway:%@] %@" ---
  static void lwLogAtLevelMessage(int level, std::string_view message);
  template <typename... Args>
  static void lwLogAtLevel(int level, pf::FormatString format, const Args&... args) {
    if (!shouldLogAtLevel(level)) return;
    writeFormatted(Writer::Sdk, level, format, args...);
  }
  static void lwLogAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args);

  // --- The wrapper's lines: "[LanternwayWrapper:%@] %@" ---
  static void wrapperLogAtLevelMessage(int level, std::string_view message);
  template <typename... Args>
  static void wrapperLogAtLevel(int level, pf::FormatString format, const Args&... args) {
    if (!shouldLogAtLevel(level)) return;
    writeFormatted(Writer::Wrapper, level, format, args...);
  }
  static void wrapperLogAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args);

  // --- The host app's lines: "[%@] %@" ---
  static void logAtLevelMessage(int level, std::string_view message);
  template <typename... Args>
  static void logAtLevel(int level, pf::FormatString format, const Args&... args) {
    if (!shouldLogAtLevel(level)) return;
    writeFormatted(Writer::HostApp, level, format, args...);
  }
  static void logAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args);

  // A text for Debug lines about key material that reveals nothing of the
  // bytes, not even their length: empty for fewer than 5 bytes (nil
  // included), otherwise a fixed marker that only says data was there.
  static std::string redactBytes(pf::ByteView data);
  // The text redactBytes gives for 5 bytes or more.
  static constexpr std::string_view kRedactedText = "<redacted>";

 private:
  enum class Writer { Sdk, Wrapper, HostApp };

  template <typename... Args>
  static void writeFormatted(Writer writer, int level, pf::FormatString format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      writeLine(writer, level, pf::formatArgs(format, {}));
    } else {
      const pf::FormatArg list[] = {pf::FormatArg(args)...};
      writeLine(writer, level, pf::formatArgs(format, std::span<const pf::FormatArg>(list, sizeof...(Args))));
    }
  }
  // Prefixes MESSAGE, hands it to the system log and to the line sinks. The
  // caller has checked the level.
  static void writeLine(Writer writer, int level, std::string_view message);
};
