#pragma once

// The wrapper's log lines: "[LanternwayWrapper:<level>] <text>" through the
// facade's wrapperLogAtLevel:format:, which writes at any time (a new
// process starts at level 5, Debug).

#include <optional>

#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Format.h"

// The levels of the wrapper's lines: the SDK's own (base/LWLog.h).
enum SBLogLevel : int {
  SBLogError = LWLogLevelError,
  SBLogWarning = LWLogLevelWarning,
  SBLogStatus = LWLogLevelStatus,
  SBLogInfo = LWLogLevelInfo,
  SBLogVerbose = LWLogLevelVerbose,
  SBLogDebug = LWLogLevelDebug,
};

template <typename... Args>
void sbLog(SBLogLevel level, pf::FormatString format, const Args&... args) {
  Lanternway::wrapperLogAtLevel(level, format, args...);
}

// An optional error as a log argument: its description, or "(null)".
inline pf::FormatArg sbErrorArg(const std::optional<pf::Error>& error) {
  return error ? pf::FormatArg(*error) : pf::FormatArg(nullptr);
}

// An optional text as a log argument: the text, or "(null)".
inline pf::FormatArg sbTextArg(const std::optional<std::string>& text) {
  return text ? pf::FormatArg(*text) : pf::FormatArg(nullptr);
}
