/*
 * Computes from stored times and limits when the next check-in is due and whether the last success
 * lies too far back. Both functions keep no state and share one clamped elapsed time.
 */
#include "engine/core/LWCheckinSchedule.h"

#include <algorithm>

namespace {

constexpr std::int64_t kOutOfTouchGraceSeconds = 10;
// Far beyond any interval or limit, and far from overflowing with one.
constexpr std::uint64_t kElapsedCeiling = std::uint64_t{1} << 62;

std::int64_t elapsedSince(std::uint64_t then, std::uint64_t now) {
  // A time in the future counts as zero elapsed; the unsigned subtraction would wrap otherwise.
  return then >= now ? 0 : static_cast<std::int64_t>(std::min(now - then, kElapsedCeiling));
}

bool exceeds(std::int64_t elapsed, std::int32_t limitMinutes) {
  // With a limit of 5 minutes, 310 seconds still pass and 311 exceed it.
  return limitMinutes > 0 && elapsed > static_cast<std::int64_t>(limitMinutes) * 60 + kOutOfTouchGraceSeconds;
}

}  // namespace

std::optional<std::int64_t> LWSecondsUntilNextCheckin(const LWAuthSchedule& schedule, std::uint64_t localAttempt,
                                                      std::uint64_t now) {
  const std::uint64_t local = schedule.lastSuccessfulCheckinSSE != 0 ? localAttempt : 0;
  const std::uint64_t last = std::max(local, schedule.lastCheckinAttemptSSE);
  if (last == 0) return std::nullopt;
  // Negative when overdue: an interval of 3600 with 4000 elapsed gives -400.
  return static_cast<std::int64_t>(schedule.checkinIntervalSecs) - elapsedSince(last, now);
}

LWOutOfTouch LWOutOfTouchState(const LWAuthSchedule& schedule, std::uint64_t now) {
  if (schedule.lastSuccessfulCheckinSSE == 0) return LWOutOfTouch::No;
  const std::int64_t elapsed = elapsedSince(schedule.lastSuccessfulCheckinSSE, now);
  // Tested first, so retiring wins when both limits are exceeded.
  if (exceeds(elapsed, schedule.outOfTouchRetireMins)) return LWOutOfTouch::Retire;
  if (exceeds(elapsed, schedule.outOfTouchDeauthorizeMins)) return LWOutOfTouch::Deauthorize;
  return LWOutOfTouch::No;
}
