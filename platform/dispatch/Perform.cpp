/*
 * Runs blocks later or on another thread. A delayed perform is a one-shot timer on the caller's
 * run loop plus an entry in a per-thread list, which cancelling searches by target, selector and
 * argument. The other functions pass a block to the main queue or to a given run loop and can wait
 * for it, running it inline where waiting would block the very thread that has to run it.
 */
#include "platform/dispatch/Perform.h"

#include <algorithm>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Sync.h"

namespace pf {
namespace {

struct Entry {
  PerformRequest request;
  std::shared_ptr<Timer> timer;
};

// The requests pending on this thread's run loop; touched only by this thread.
std::vector<Entry>& pending() {
  thread_local std::vector<Entry> entries;
  return entries;
}

void cancelMatching(const std::function<bool(const PerformRequest&)>& match) {
  auto& list = pending();
  std::vector<std::shared_ptr<Timer>> cancelled;
  for (auto it = list.begin(); it != list.end();) {
    if (match(it->request)) {
      cancelled.push_back(std::move(it->timer));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  // Invalidated only after the list walk is over, so nothing this sets off can disturb the
  // iteration.
  for (auto& t : cancelled) t->invalidate();
}

}  // namespace

std::shared_ptr<Timer> performAfterDelay(const void* target, double delay, Block fn, std::string selector,
                                         std::shared_ptr<void> argument, const std::vector<std::string>& modes) {
  auto timer = Timer::makeAfter(delay <= 0 ? 0 : delay, false, [fn = std::move(fn)](Timer& t) {
    auto& list = pending();
    // Removed before fn runs, so fn neither sees nor cancels its own request and may queue the
    // same one again.
    std::erase_if(list, [&](const Entry& e) { return e.timer.get() == &t; });
    fn();
  });
  pending().push_back({PerformRequest{target, std::move(selector), std::move(argument)}, timer});
  auto& loop = RunLoop::current();
  // One timer serves all the modes, so the request fires once, in whichever mode comes first.
  for (auto& m : modes) loop.addTimer(timer, m);
  return timer;
}

void cancelPreviousPerformRequests(const void* target) {
  cancelMatching([&](const PerformRequest& r) { return r.target == target; });
}

void cancelPreviousPerformRequests(const void* target, const std::string& selector,
                                   const std::function<bool(const std::shared_ptr<void>&)>& argumentMatches) {
  cancelMatching([&](const PerformRequest& r) {
    return r.target == target && r.selector == selector && (!argumentMatches || argumentMatches(r.argument));
  });
}

std::vector<PerformRequest> pendingPerformRequests() {
  auto& list = pending();
  // A timer invalidated through the pointer performAfterDelay returned leaves its entry behind; it
  // is dropped here.
  std::erase_if(list, [](const Entry& e) { return !e.timer->isValid(); });
  std::vector<PerformRequest> out;
  for (auto& e : list) out.push_back(e.request);
  return out;
}

void performOnMainThread(Block fn, bool waitUntilDone) {
  if (!fn) return;
  // Queue::sync aborts when the main thread targets the main queue, so this case must run inline.
  if (waitUntilDone && isMainThread()) {
    fn();
    return;
  }
  if (waitUntilDone) {
    Queue::main()->sync(std::move(fn));
  } else {
    Queue::main()->async(std::move(fn));
  }
}

void performOnRunLoop(const std::shared_ptr<RunLoop>& loop, Block fn, bool waitUntilDone,
                      std::vector<std::string> modes) {
  if (!loop || !fn) return;
  if (waitUntilDone && loop == RunLoop::currentShared()) {
    fn();
    return;
  }
  if (!waitUntilDone) {
    loop->performBlock(std::move(fn), std::move(modes));
    loop->wakeUp();
    return;
  }
  Semaphore done(0);
  loop->performBlock(
      [&fn, done]() mutable {
        // The reference to fn stays valid because the caller does not return before the signal.
        fn();
        done.signal();
      },
      std::move(modes));
  loop->wakeUp();
  done.wait();
}

}  // namespace pf
