/*
 * Serves dates and elapsed time from either the system clocks or a virtual time held in atomics.
 * Switching modes carries the monotonic value over, then wakes waiters and the dispatch-after
 * scheduler to recheck their deadlines. Advancing moves from deadline to deadline, running due
 * work at each.
 */
#include "platform/dispatch/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/dispatch/detail/TimedWait.h"
#include "platform/dispatch/detail/VirtualTimeHooks.h"

namespace pf {
namespace {

std::atomic<bool> gVirtual{false};
std::atomic<double> gVirtualNow{0};
std::atomic<double> gVirtualStart{0};
// Monotonic value at the moment virtual time started.
std::atomic<double> gVirtualMonoBase{0};
// Added to the steady clock so that monotonic() never goes back after virtual time ends.
std::atomic<double> gRealMonoOffset{0};

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Moves virtual time forward only.
void setVirtualNow(double date) {
  // A failed exchange reloads cur, so a later time set by another thread wins.
  double cur = gVirtualNow.load();
  while (date > cur && !gVirtualNow.compare_exchange_weak(cur, date)) {
  }
}

}  // namespace

double Clock::now() {
  if (gVirtual.load(std::memory_order_acquire)) return gVirtualNow.load();
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double Clock::monotonic() {
  if (gVirtual.load(std::memory_order_acquire)) {
    return gVirtualMonoBase.load() + (gVirtualNow.load() - gVirtualStart.load());
  }
  return steadySeconds() + gRealMonoOffset.load();
}

uint64_t Clock::absoluteTicks() {
  double m = monotonic();
  // 1.5 seconds gives 1500000000 ticks; negative values have no unsigned form, hence the clamp.
  return m <= 0 ? 0 : static_cast<uint64_t>(m * 1e9);
}

void Clock::absoluteTimebase(uint32_t* numer, uint32_t* denom) {
  if (numer) *numer = 1;
  if (denom) *denom = 1;
}

void Clock::useVirtual(double startDate) {
  // Read before the stores below change its inputs. With 50 here, advancing by 3 makes monotonic()
  // 53.
  double mono = monotonic();
  gVirtualMonoBase.store(mono);
  gVirtualStart.store(startDate);
  gVirtualNow.store(startDate);
  // Stored last with release, so a reader that sees true also sees the base and start.
  gVirtual.store(true, std::memory_order_release);
  detail::notifyClockWaiters();
  detail::wakeDispatchAfterScheduler();
}

void Clock::useReal() {
  if (!gVirtual.load()) return;
  double mono = monotonic();
  gVirtual.store(false, std::memory_order_release);
  // Virtual 120 against steady 50 gives offset 70; a steady clock already ahead needs none.
  gRealMonoOffset.store(std::max(0.0, mono - steadySeconds()));
  detail::notifyClockWaiters();
  detail::wakeDispatchAfterScheduler();
}

bool Clock::isVirtual() { return gVirtual.load(std::memory_order_acquire); }

void Clock::advance(double seconds) {
  if (!isVirtual()) return;
  advanceTo(now() + std::max(0.0, seconds));
}

void Clock::advanceTo(double date) {
  if (!isVirtual()) return;
  for (;;) {
    // Asked anew each round, so work that adds a deadline is included. From 100 to 105 with
    // deadlines 103 and 107, it stops at 103, then ends at 105.
    double next = detail::nextVirtualDeadline();
    if (!(next <= date)) break;
    setVirtualNow(next);
    detail::runDueWork();
  }
  setVirtualNow(date);
  detail::runDueWork();
}

}  // namespace pf
