#include "platform/dispatch/detail/TimedWait.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace pf::detail {
namespace {

// Condition variables blocked in a virtual-time slice. Leaked on purpose so
// that waits in detached threads never see it destroyed at exit.
struct ClockWaiters {
  Mutex m;
  std::vector<CondVar*> cvs PF_GUARDED_BY(m);
};

ClockWaiters& waiters() {
  static ClockWaiters* w = new ClockWaiters;
  return *w;
}

// Safety net against a notification that slips in between the waiter's check
// of the clock and its wait.
constexpr auto kVirtualPoll = std::chrono::milliseconds(5);
// Real-time waits re-read the clock at least this often (the clock may switch
// to virtual time, or the wall clock may be set).
constexpr double kMaxRealSlice = 0.25;

}  // namespace

void waitSlice(MutexLock& lk, CondVar& cv, double deadline) {
  if (Clock::isVirtual()) {
    auto& w = waiters();
    {
      MutexLock g(w.m);
      w.cvs.push_back(&cv);
    }
    cv.wait_for(lk, kVirtualPoll);
    MutexLock g(w.m);
    w.cvs.erase(std::find(w.cvs.begin(), w.cvs.end(), &cv));
    return;
  }
  double remaining = std::min(deadline - Clock::now(), kMaxRealSlice);
  if (remaining <= 0) return;
  cv.wait_for(lk, std::chrono::duration<double>(remaining));
}

void notifyClockWaiters() {
  auto& w = waiters();
  MutexLock g(w.m);
  for (auto* cv : w.cvs) cv->notify_all();
}

}  // namespace pf::detail
