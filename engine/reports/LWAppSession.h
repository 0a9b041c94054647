#pragma once

// One foreground session: its start (seconds since 1970 on the platform
// clock), the local time zone's offset then (minutes east of GMT) and its
// length in seconds. Made only with all three values.

#include <cstdint>

#include "base/LWExport.h"

class LW_EXPORT LWAppSession {
 public:
  LWAppSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration)
      : startTime_(startTime), timeZoneOffset_(timeZoneOffset), duration_(duration) {}
  static LWAppSession sessionWithStartTime(double startTime, std::int32_t timeZoneOffset) {
    return LWAppSession(startTime, timeZoneOffset, 0);
  }

  double startTime() const { return startTime_; }
  std::int32_t timeZoneOffset() const { return timeZoneOffset_; }
  std::int32_t duration() const { return duration_; }
  bool operator==(const LWAppSession&) const = default;

 private:
  double startTime_;
  std::int32_t timeZoneOffset_;
  std::int32_t duration_;
};
