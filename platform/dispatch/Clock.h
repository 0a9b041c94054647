#pragma once

#include <cstdint>
#include <limits>

#include "platform/base/Export.h"
#include "platform/foundation/Date.h"

// The platform's one clock. Dates are seconds since the Unix epoch (double);
// the OS's own reference date (2001-01-01 00:00:00 UTC) is kReferenceDateUnix.
//
// By default the clock is real (the system wall clock for dates, a steady
// clock for elapsed time). Tests switch it to virtual time: the clock then
// stands still until advance()/advanceTo() moves it, and every wait that takes
// a date (timers, dispatchAfter, Condition::waitUntilDate, Semaphore::wait
// with a deadline, run loops) follows the virtual clock.
namespace pf {

// Seconds from the Unix epoch to the reference date 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateUnix = kTimeIntervalSince1970At2001;
// "Distant" dates, as the OS defines them relative to the reference date.
inline constexpr double kDistantFuture = kReferenceDateUnix + 63113904000.0;
inline constexpr double kDistantPast = kReferenceDateUnix - 63114076800.0;
// A deadline that never comes (waits without a timeout).
inline constexpr double kForever = std::numeric_limits<double>::infinity();

// Conversions between Unix dates and reference-date intervals.
constexpr double unixDateFromReferenceDate(double secondsSince2001) { return secondsSince2001 + kReferenceDateUnix; }
constexpr double referenceDateFromUnixDate(double unixDate) { return unixDate - kReferenceDateUnix; }

class PF_EXPORT Clock {
 public:
  // Current date, seconds since 1970.
  static double now();
  // Current date as a date value.
  static Date date() { return Date{now()}; }
  // Current date as seconds since the 2001 reference date.
  static double nowSinceReferenceDate() { return referenceDateFromUnixDate(now()); }
  // Monotonic seconds since an arbitrary origin (never goes back; follows
  // virtual time while the clock is virtual).
  static double monotonic();
  // Ticks since "boot" for code that counts absolute time; one tick is one
  // nanosecond (timebase numerator 1, denominator 1). Follows virtual time.
  static uint64_t absoluteTicks();
  static void absoluteTimebase(uint32_t* numer, uint32_t* denom);

  // Switches to virtual time starting at `startDate` (seconds since 1970).
  // May be called again to restart virtual time (pending timers keep their
  // fire dates). Clears nothing else.
  static void useVirtual(double startDate = 1.7e9);
  // Back to the real clock.
  static void useReal();
  static bool isVirtual();

  // Moves virtual time forward by `seconds` (or to `date`), stepping through
  // every due timer in order of fire date: at each step the clock is set to
  // that fire date, due dispatchAfter blocks are queued to their queues and,
  // when called on the main thread, due timers of the main run loop fire and
  // the main queue is drained. Other threads' run loops and timed waits are
  // woken at every step. Ignored (returns at once) when the clock is real.
  static void advance(double seconds);
  static void advanceTo(double date);
};

}  // namespace pf
