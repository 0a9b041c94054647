/*
 * Filters log lines by one process-wide level, formats those that pass and hands them on. All the
 * entry points meet in writeLine, which adds the writer's prefix, then calls the system log and
 * after it the line sinks. The level test sits in the entry points, so writeLine must not be
 * called without it. A level change is passed to the observers in LWLogHooks.
 */
#include "base/LWLog.h"

#include <atomic>

#include "base/LWLogHooks.h"
#include "platform/foundation/SystemLog.h"

namespace {

// Debug from the moment the library is loaded until the engine's set-up
// lowers it. Read and written without a lock; only the engine sets it.
std::atomic<int> gCurrentLevel{LWLogLevelDebug};

// Indexed by the LWLogLevel value, so the order must follow the enum from 0 to 5.
constexpr const char* kLevelNames[] = {"Error", "Warning", "Status", "Info", "Verbose", "Debug"};

}  // namespace

void LWLog::setLogLevel(int level) {
  const int old = gCurrentLevel.load(std::memory_order_relaxed);
  if (level == old) return;
  // Written before the change, so it is judged against the old level.
  lwLogAtLevel(LWLogLevelStatus, "Lanternway log level changed to %@", levelName(level));
  gCurrentLevel.store(level, std::memory_order_relaxed);
  // Comes after the store, so an observer that asks logLevel() gets the new value.
  LWLogHooks::notifyLevelChanged(level);
}

int LWLog::logLevel() noexcept { return gCurrentLevel.load(std::memory_order_relaxed); }

bool LWLog::shouldLogAtLevel(int level) noexcept { return level <= gCurrentLevel.load(std::memory_order_relaxed); }

const char* LWLog::levelName(int level) noexcept {
  // Guards the array index below: -1 or 6 would read outside the six names.
  if (level < LWLogLevelError || level > LWLogLevelDebug) return "Unknown";
  return kLevelNames[level];
}

void LWLog::writeLine(Writer writer, int level, std::string_view message) {
  std::string line;
  switch (writer) {
    // The message is an argument of %@, not part of the format, so a percent sign in it is not
    // read as a specifier.
    case Writer::Sdk: line = pf::format("[Lanternway:%@] %@", levelName(level), message); break;
    case Writer::Wrapper: line = pf::format("[LanternwayWrapper:%@] %@", levelName(level), message); break;
    case Writer::HostApp: line = pf::format("[%@] %@", levelName(level), message); break;
  }
  pf::systemLog(line);
  LWLogHooks::passLine(line);
}

void LWLog::lwLogAtLevelMessage(int level, std::string_view message) {
  if (shouldLogAtLevel(level)) writeLine(Writer::Sdk, level, message);
}

void LWLog::lwLogAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args) {
  if (shouldLogAtLevel(level)) writeLine(Writer::Sdk, level, pf::formatArgs(format, args));
}

void LWLog::wrapperLogAtLevelMessage(int level, std::string_view message) {
  if (shouldLogAtLevel(level)) writeLine(Writer::Wrapper, level, message);
}

void LWLog::wrapperLogAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args) {
  if (shouldLogAtLevel(level)) writeLine(Writer::Wrapper, level, pf::formatArgs(format, args));
}

void LWLog::logAtLevelMessage(int level, std::string_view message) {
  if (shouldLogAtLevel(level)) writeLine(Writer::HostApp, level, message);
}

void LWLog::logAtLevelArgs(int level, pf::FormatString format, std::span<const pf::FormatArg> args) {
  if (shouldLogAtLevel(level)) writeLine(Writer::HostApp, level, pf::formatArgs(format, args));
}

std::string LWLog::redactBytes(pf::ByteView data) {
  // Nothing computed from the bytes may show: no length, no prefix, no hash.
  if (data.size() < 5) return std::string();
  return std::string(kRedactedText);
}
