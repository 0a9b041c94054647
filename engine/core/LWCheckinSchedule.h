#pragma once

// The check-in schedule's arithmetic over the stored auth schedule, in whole
// seconds since 1970. 64-bit throughout: an administrator's value or a clock
// far off never wraps into a due check-in or an instant retire.

#include <cstdint>
#include <optional>

#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"

// Seconds from NOW to the next check-in; nullopt when no attempt was ever
// made (due at once). LOCALATTEMPT counts only once a check-in succeeded.
LW_EXPORT std::optional<std::int64_t> LWSecondsUntilNextCheckin(const LWAuthSchedule& schedule,
                                                                std::uint64_t localAttempt, std::uint64_t now);

enum class LWOutOfTouch { No, Deauthorize, Retire };

// A limit of zero or below is off; each limit has 10 seconds of grace.
LW_EXPORT LWOutOfTouch LWOutOfTouchState(const LWAuthSchedule& schedule, std::uint64_t now);
