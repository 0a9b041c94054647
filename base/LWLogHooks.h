#pragma once

// The places where LWLog hands things on to its neighbours, which register
// themselves here:
// - level observers learn every change of the current level (the external
//   HTTP stack's bridge takes the level; the facade tells its delegate on the
//   main queue);
// - line sinks get every written, prefixed line after the system log (the log
//   file writer appends it when file logging is on).
// - file switches learn whether file logging is suspended (the wrapper
//   suspends it through the facade while it exports the log files).
// Observers, sinks and switches run on the thread that logs or sets the
// level, in the order they were added.

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/LWExport.h"

class LW_EXPORT LWLogHooks {
 public:
  LWLogHooks() = delete;

  using Token = std::uint64_t;
  using LevelObserver = std::function<void(int newLevel)>;
  using LineSink = std::function<void(std::string_view prefixedLine)>;
  using FileSwitch = std::function<void(bool suspended)>;

  static Token addLevelObserver(LevelObserver observer);
  static Token addLineSink(LineSink sink);
  static Token addFileSwitch(FileSwitch fileSwitch);
  // Removes what a Token names; unknown tokens are ignored.
  static void remove(Token token);

  // Called by LWLog.
  static void notifyLevelChanged(int newLevel);
  static void passLine(std::string_view prefixedLine);
  // Called by the facade's setLoggingToFileSuspended:.
  static void setLoggingToFileSuspended(bool suspended);
};
