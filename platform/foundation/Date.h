#pragma once

// A point in time as the OS's date values hold it: seconds (with fraction)
// since 1970-01-01 00:00:00 UTC. The OS's own reference date is 2001-01-01.

#include <compare>

#include "platform/base/Export.h"

namespace pf {

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
inline constexpr double kTimeIntervalSince1970At2001 = 978307200.0;

struct PF_EXPORT Date {
  double secondsSince1970 = 0;

  static constexpr Date fromTimeIntervalSince1970(double s) { return Date{s}; }
  static constexpr Date fromTimeIntervalSinceReferenceDate(double s) { return Date{s + kTimeIntervalSince1970At2001}; }
  constexpr double timeIntervalSince1970() const { return secondsSince1970; }
  constexpr double timeIntervalSinceReferenceDate() const { return secondsSince1970 - kTimeIntervalSince1970At2001; }

  friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

}  // namespace pf
