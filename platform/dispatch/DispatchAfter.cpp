/*
 * Holds blocks that have a due date in one process-wide ordered map and hands each to its queue
 * when the clock reaches that date. Under real time a detached thread sleeps until the earliest
 * date and submits what is due. Under virtual time that thread only parks, and runDueWork collects
 * the due blocks instead. Both routes take entries out under the same mutex, so a block is
 * submitted once.
 */
#include "platform/dispatch/detail/DispatchAfter.h"

#include <cstdint>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/detail/MainQueueDrain.h"
#include "platform/dispatch/detail/TimedWait.h"
#include "platform/dispatch/detail/VirtualTimeHooks.h"

namespace pf::detail {
namespace {

struct Pending {
  QueueRef queue;
  Block block;
};

class AfterScheduler {
 public:
  AfterScheduler() {
    std::thread([this] { loop(); }).detach();
  }

  void schedule(QueueRef queue, double date, Block block) {
    {
      MutexLock g(m_);
      // The sequence number keeps keys unique and orders equal dates: two blocks for 5.0 get (5.0,
      // 0) and (5.0, 1) and leave in that order.
      pending_.emplace(std::make_pair(date, seq_++), Pending{std::move(queue), std::move(block)});
      changed_ = true;
    }
    cv_.notify_all();
  }

  double nextDate() {
    MutexLock g(m_);
    return pending_.empty() ? kForever : pending_.begin()->first.first;
  }

  void fireDue() {
    std::vector<Pending> due;
    {
      MutexLock g(m_);
      takeDueLocked(due);
    }
    // Submitted after m_ is released, so a queue's own lock is not taken while m_ is held.
    for (auto& p : due) p.queue->async(std::move(p.block));
  }

  void wake() {
    {
      MutexLock g(m_);
      // The waits in loop() test changed_, so a bare notify would put the thread straight back to
      // sleep.
      changed_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Moves out the front entries in date order; with dates 1, 2 and 3 and the clock at 2, the first
  // two go.
  void takeDueLocked(std::vector<Pending>& due) PF_REQUIRES(m_) {
    double now = Clock::now();
    while (!pending_.empty() && pending_.begin()->first.first <= now) {
      due.push_back(std::move(pending_.begin()->second));
      pending_.erase(pending_.begin());
    }
  }

  // Real time only: virtual time is driven by Clock::advance.
  void loop() {
    MutexLock lk(m_);
    for (;;) {
      // Cleared under the lock that is held until the wait begins, so a later schedule() or wake()
      // is not missed.
      changed_ = false;
      if (Clock::isVirtual() || pending_.empty()) {
        cv_.wait(lk, [&]() PF_REQUIRES(m_) { return changed_; });
        continue;
      }
      double next = pending_.begin()->first.first;
      waitUntilDate(lk, cv_, next, [&]() PF_REQUIRES(m_) { return changed_; });
      // The clock may have turned virtual during the wait; the entries then belong to fireDue().
      if (Clock::isVirtual()) continue;
      std::vector<Pending> due;
      takeDueLocked(due);
      if (due.empty()) continue;
      lk.unlock();
      for (auto& p : due) p.queue->async(std::move(p.block));
      // Drops the queue references before m_ is taken again.
      due.clear();
      lk.lock();
    }
  }

  Mutex m_;
  CondVar cv_;
  std::map<std::pair<double, uint64_t>, Pending> pending_ PF_GUARDED_BY(m_);
  uint64_t seq_ PF_GUARDED_BY(m_) = 0;
  bool changed_ PF_GUARDED_BY(m_) = false;
};

AfterScheduler& scheduler() {
  static AfterScheduler* s = new AfterScheduler;  // leaked: its thread is detached
  return *s;
}

}  // namespace

void scheduleDispatchAfter(QueueRef queue, double date, Block block) {
  scheduler().schedule(std::move(queue), date, std::move(block));
}

double nextDispatchAfterDate() { return scheduler().nextDate(); }
void fireDueDispatchAfters() { scheduler().fireDue(); }
void wakeDispatchAfterScheduler() { scheduler().wake(); }

// Off the main thread only delayed blocks count; the main loop's timers are read by the main
// thread alone.
double nextVirtualDeadline() {
  double next = nextDispatchAfterDate();
  if (isMainThread()) {
    auto& loop = RunLoop::main();
    next = std::min(next, loop.nextTimerDate(loop.activeModeForClock()));
  }
  return next;
}

// Delayed blocks reach their queues before the waiters and run loops are woken, so a woken thread
// finds them already there.
void runDueWork() {
  fireDueDispatchAfters();
  notifyClockWaiters();
  wakeAllRunLoops();
  if (isMainThread()) RunLoop::main().serviceDueWork();
}

}  // namespace pf::detail
