/*
 * Lets the main thread wait for a condition while it keeps turning its run loop. When a turn
 * leaves the condition unmet, virtual time jumps to the next deadline and real time is slept away
 * in short slices.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/detail/VirtualTimeHooks.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace pf {

bool runMainLoopUntil(const std::function<bool()>& condition, double maxVirtualSeconds, double realTimeoutSeconds) {
  if (!isMainThread()) {
    std::fprintf(stderr, "pf::runMainLoopUntil: main thread only\n");
    std::abort();
  }
  auto& loop = RunLoop::main();
  const double limit = Clock::now() + maxVirtualSeconds;
  const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realTimeoutSeconds);
  for (;;) {
    if (condition()) return true;
    loop.runOnce(kDefaultRunLoopMode);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= realDeadline) return condition();
    double next = std::min(loop.nextTimerDate(kDefaultRunLoopMode), detail::nextDispatchAfterDate());
    if (Clock::isVirtual()) {
      if (loop.waitForWakeUpReal(detail::virtualIdleGrace())) continue;
      // With the limit at 100 and the next date at 130 the clock stays put, and the loop turns
      // until the real deadline.
      if (next <= limit) Clock::advanceTo(next);
    } else {
      double now = Clock::now();
      if (now >= limit) return condition();
      // Sleeps at most 50 ms, so a condition set without a wake-up is still noticed: now 10, next
      // 10.2 gives 10.05.
      double until = std::min({next, limit, now + 0.05});
      loop.waitForWakeUpReal(std::max(0.0, until - now));
    }
  }
}

}  // namespace pf
