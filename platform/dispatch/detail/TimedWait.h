#pragma once

#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"

// Waits that follow the platform clock. Every blocking wait with a date goes
// through waitUntilDate so that virtual time releases it.
namespace pf::detail {

// Blocks on `cv` (with `lk` held) for one slice: up to the deadline in real
// time, or, in virtual time, until the clock moves (the clock notifies every
// registered waiter) with a short real-time poll as a safety net.
void waitSlice(MutexLock& lk, CondVar& cv, double deadline);

// Wakes every condition variable currently blocked in waitSlice under virtual
// time. Called by the clock after it moves.
void notifyClockWaiters();

// Waits until pred() holds or the platform clock reaches `deadline`
// (kForever: no deadline). Returns pred(). `pred` runs with the caller's
// lock held and says so (PF_REQUIRES), which the analysis cannot follow
// through this template.
template <class Pred>
bool waitUntilDate(MutexLock& lk, CondVar& cv, double deadline, Pred pred) PF_NO_THREAD_SAFETY_ANALYSIS {
  while (!pred()) {
    if (deadline == kForever) {
      cv.wait(lk);
      continue;
    }
    if (Clock::now() >= deadline) return pred();
    waitSlice(lk, cv, deadline);
  }
  return true;
}

}  // namespace pf::detail
