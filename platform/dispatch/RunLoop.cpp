/*
 * Gives each thread a loop that runs turns in a named mode, firing due timers, signalled sources
 * and queued blocks, and telling observers about each stage. runMode() is one turn: it pushes the
 * mode, does a round of work and, if that handled nothing, waits and does a second round.
 * Callbacks are collected under m_ and called after it is released, so they may call back into the
 * loop. A registry of weak references lets the clock wake the loops of all threads.
 */
#include "platform/dispatch/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/detail/MainQueueDrain.h"
#include "platform/dispatch/detail/TimedWait.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace pf {
namespace {


// Every run loop of the process, for the clock to wake. Leaked on purpose.
struct LoopRegistry {
  Mutex m;
  std::vector<std::weak_ptr<RunLoop>> loops;
};

LoopRegistry& loopRegistry() {
  static LoopRegistry* r = new LoopRegistry;
  return *r;
}

void registerLoop(const std::shared_ptr<RunLoop>& loop) {
  auto& r = loopRegistry();
  MutexLock g(r.m);
  std::erase_if(r.loops, [](const std::weak_ptr<RunLoop>& w) { return w.expired(); });
  r.loops.push_back(loop);
}

[[noreturn]] void abortOnRunLoopMisuse(const char* what) {
  std::fprintf(stderr, "pf::RunLoop: %s\n", what);
  std::abort();
}

}  // namespace

namespace detail {
void wakeAllRunLoops() {
  // Strong references are gathered first so that no loop dies before its wake-up, and wakeUp(),
  // which takes the loop's own lock, runs without the registry lock held.
  std::vector<std::shared_ptr<RunLoop>> loops;
  {
    auto& r = loopRegistry();
    MutexLock g(r.m);
    for (auto& w : r.loops) {
      if (auto l = w.lock()) loops.push_back(std::move(l));
    }
  }
  for (auto& l : loops) l->wakeUp();
}
}  // namespace detail

// ---- observers

std::shared_ptr<RunLoopObserver> RunLoopObserver::make(uint32_t activities, bool repeats, int64_t order,
                                                       Callback callback) {
  return std::make_shared<RunLoopObserver>(activities, repeats, order, std::move(callback));
}

RunLoopObserver::RunLoopObserver(uint32_t activities, bool repeats, int64_t order, Callback callback)
    : activities_(activities), repeats_(repeats), order_(order), callback_(std::move(callback)) {}

void RunLoopObserver::invalidate() {
  // Declared before the guard, so it is destroyed after the unlock: destructors of whatever the
  // callback captured run without m_ held.
  Callback dropped;
  MutexLock g(m_);
  valid_ = false;
  dropped.swap(callback_);
}

bool RunLoopObserver::isValid() const {
  MutexLock g(m_);
  return valid_;
}

// ---- sources

std::shared_ptr<RunLoopSource> RunLoopSource::make(std::function<void()> perform) {
  return std::make_shared<RunLoopSource>(std::move(perform));
}

RunLoopSource::RunLoopSource(std::function<void()> perform) : perform_(std::move(perform)) {}

void RunLoopSource::attach(const std::shared_ptr<RunLoop>& loop) {
  MutexLock g(m_);
  std::erase_if(loops_, [](const std::weak_ptr<RunLoop>& w) { return w.expired(); });
  loops_.push_back(loop);
}

void RunLoopSource::signal() {
  std::vector<std::shared_ptr<RunLoop>> wake;
  {
    MutexLock g(m_);
    if (!valid_) return;
    // The mark is set before any loop is woken, so a woken loop finds it. Several signals before
    // the next turn merge into one run of perform_.
    signalled_ = true;
    for (auto& w : loops_) {
      if (auto l = w.lock()) wake.push_back(std::move(l));
    }
  }
  for (auto& l : wake) l->wakeUp();
}

void RunLoopSource::invalidate() {
  std::function<void()> dropped;
  std::vector<std::shared_ptr<RunLoop>> loops;
  {
    MutexLock g(m_);
    if (!valid_) return;
    valid_ = false;
    dropped.swap(perform_);
    for (auto& w : loops_) {
      if (auto l = w.lock()) loops.push_back(std::move(l));
    }
    loops_.clear();
  }
  // The source's own lock is released by now: neither lock is taken while the other is held, so
  // threads cannot block each other by taking them in opposite orders.
  for (auto& l : loops) {
    std::vector<RunLoop::SourceEntry> removed;
    MutexLock g(l->m_);
    for (auto it = l->sources_.begin(); it != l->sources_.end();) {
      if (it->source.get() == this) {
        removed.push_back(std::move(*it));
        it = l->sources_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool RunLoopSource::isValid() const {
  MutexLock g(m_);
  return valid_;
}

bool RunLoopSource::takeSignal() {
  MutexLock g(m_);
  // The one mark is shared by every loop the source is in, so the first loop to get here runs
  // perform_ and the others find it cleared. An invalid source loses its mark without reporting
  // it.
  bool was = signalled_ && valid_;
  signalled_ = false;
  return was;
}

// ---- run loop

RunLoop::RunLoop(bool isMain) : isMain_(isMain) {
  commonModes_ = {kDefaultRunLoopMode, kTrackingRunLoopMode};
  knownModes_ = commonModes_;
}

RunLoop::~RunLoop() = default;

RunLoop& RunLoop::current() { return *currentShared(); }

std::shared_ptr<RunLoop> RunLoop::currentShared() {
  if (isMainThread()) return mainShared();
  thread_local std::shared_ptr<RunLoop> loop;
  if (!loop) {
    loop = std::make_shared<RunLoop>(false);
    // checkThread() compares against this id, so it is stored before any other thread can get hold
    // of the loop.
    loop->ownerTid_ = detail::currentThreadId();
    registerLoop(loop);
  }
  return loop;
}

RunLoop& RunLoop::main() { return *mainShared(); }

std::shared_ptr<RunLoop> RunLoop::mainShared() {
  static std::shared_ptr<RunLoop>* loop = [] {
    auto* p = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(true));
    registerLoop(*p);
    return p;
  }();
  return *loop;
}

void RunLoop::checkThread() const {
  if (isMain_ ? !isMainThread() : ownerTid_ != detail::currentThreadId())
    abortOnRunLoopMisuse("a run loop can only run on its own thread");
}

bool RunLoop::inMode(const std::string& entryMode, const std::string& mode) const {
  // An entry under kCommonModes matches a turn in the tracking mode because that name is in
  // commonModes_. An entry under kDefaultRunLoopMode does not, although that too is a common mode.
  return entryMode == mode || (entryMode == kCommonModes && commonModes_.count(mode) != 0);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode) {
  if (!timer || !timer->isValid()) return;
  timer->attach(shared_from_this());
  {
    MutexLock g(m_);
    for (auto& e : timers_) {
      if (e.timer == timer && e.mode == mode) return;
    }
    timers_.push_back({timer, mode});
    knownModes_.insert(mode);
  }
  // A loop already asleep worked out its wait from the older timers, so it must wake to take this
  // one's date into account.
  wakeUp();
}

void RunLoop::removeTimer(const Timer* timer) {
  std::vector<TimerEntry> removed;  // destroyed outside the lock
  MutexLock g(m_);
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->timer.get() == timer) {
      removed.push_back(std::move(*it));
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
  if (!source || !source->isValid()) return;
  source->attach(shared_from_this());
  {
    MutexLock g(m_);
    for (auto& e : sources_) {
      if (e.source == source && e.mode == mode) return;
    }
    sources_.push_back({source, mode});
    knownModes_.insert(mode);
  }
  wakeUp();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode) {
  std::vector<SourceEntry> removed;
  MutexLock g(m_);
  for (auto it = sources_.begin(); it != sources_.end();) {
    if (it->source == source && it->mode == mode) {
      removed.push_back(std::move(*it));
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
}

void RunLoop::addObserver(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode) {
  if (!observer) return;
  MutexLock g(m_);
  for (auto& e : observers_) {
    if (e.observer == observer && e.mode == mode) return;
  }
  observers_.push_back({observer, mode});
  knownModes_.insert(mode);
}

void RunLoop::removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode) {
  MutexLock g(m_);
  std::erase_if(observers_, [&](const ObserverEntry& e) { return e.observer == observer && e.mode == mode; });
}

void RunLoop::performBlock(std::function<void()> block, std::vector<std::string> modes) {
  if (!block) return;
  MutexLock g(m_);
  for (auto& m : modes) knownModes_.insert(m);
  blocks_.push_back({std::move(block), std::move(modes)});
}

void RunLoop::addCommonMode(const std::string& mode) {
  MutexLock g(m_);
  commonModes_.insert(mode);
  knownModes_.insert(mode);
}

std::string RunLoop::currentMode() const {
  MutexLock g(m_);
  return modeStack_.empty() ? std::string() : modeStack_.back();
}

std::string RunLoop::activeModeForClock() const {
  MutexLock g(m_);
  return modeStack_.empty() ? kDefaultRunLoopMode : modeStack_.back();
}

std::vector<std::string> RunLoop::allModes() const {
  MutexLock g(m_);
  std::vector<std::string> out;
  for (auto& m : knownModes_) {
    if (m != kCommonModes) out.push_back(m);
  }
  return out;
}

double RunLoop::nextTimerDate(const std::string& mode) const {
  std::vector<std::shared_ptr<Timer>> ts;
  {
    MutexLock g(m_);
    for (auto& e : timers_) {
      if (inMode(e.mode, mode)) ts.push_back(e.timer);
    }
  }
  double next = kForever;
  for (auto& t : ts) {
    double date;
    if (t->armed(&date)) next = std::min(next, date);
  }
  return next;
}

// Counts entries, not readiness: a source that was never signalled, or an observer alone, is
// enough to let runMode() start a turn. The caller holds m_.
bool RunLoop::hasWorkInMode(const std::string& mode) const {
  for (auto& e : timers_) {
    if (inMode(e.mode, mode)) return true;
  }
  for (auto& e : observers_) {
    if (inMode(e.mode, mode)) return true;
  }
  for (auto& e : sources_) {
    if (inMode(e.mode, mode)) return true;
  }
  for (auto& b : blocks_) {
    for (auto& m : b.modes) {
      if (inMode(m, mode)) return true;
    }
  }
  return false;
}

void RunLoop::notifyObservers(const std::string& mode, RunLoopActivity activity) {
  std::vector<std::shared_ptr<RunLoopObserver>> due;
  {
    MutexLock g(m_);
    for (auto& e : observers_) {
      if ((e.observer->activities() & activity) && inMode(e.mode, mode) &&
          std::find(due.begin(), due.end(), e.observer) == due.end()) {
        due.push_back(e.observer);
      }
    }
  }
  if (due.empty()) return;
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a->order() < b->order(); });
  bool pruned = false;
  for (auto& o : due) {
    RunLoopObserver::Callback cb;
    {
      MutexLock g(o->m_);
      if (!o->valid_) continue;
      cb = o->callback_;
    }
    // Done before the call, so a callback that runs a nested turn does not get its one-shot
    // observer called again. The copy in cb keeps the function alive after invalidate() empties
    // callback_.
    if (!o->repeats()) {
      o->invalidate();
      pruned = true;
    }
    if (cb) cb(*o, activity);
    if (!o->isValid()) pruned = true;
  }
  if (pruned) {
    std::vector<ObserverEntry> removed;
    MutexLock g(m_);
    for (auto it = observers_.begin(); it != observers_.end();) {
      if (!it->observer->isValid()) {
        removed.push_back(std::move(*it));
        it = observers_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool RunLoop::fireDueTimers(const std::string& mode) {
  double now = Clock::now();
  std::vector<std::pair<double, std::shared_ptr<Timer>>> due;
  {
    MutexLock g(m_);
    for (auto& e : timers_) {
      if (!inMode(e.mode, mode)) continue;
      bool dup = false;
      for (auto& d : due) dup = dup || d.second == e.timer;
      if (!dup) due.emplace_back(0.0, e.timer);
    }
  }
  // armed() fills in each date. With the clock at 6.0 and timers at 5.0, 3.0 and 7.0, the last is
  // dropped and the sort below leaves 3.0, then 5.0.
  std::erase_if(due, [&](auto& d) { return !d.second->armed(&d.first) || d.first > now; });
  std::stable_sort(due.begin(), due.end(), [](auto& a, auto& b) { return a.first < b.first; });
  bool fired = false;
  // The clock is read again for each timer, as an earlier callback may have taken time.
  // fireIfDue() stands left of || so that it is called even after another timer has fired.
  for (auto& d : due) fired = d.second->fireIfDue(Clock::now()) || fired;
  return fired;
}

bool RunLoop::runBlocks(const std::string& mode) {
  // Matching blocks are moved out before any of them runs, so a block that queues another leaves
  // it for a later pass instead of extending this one.
  std::vector<std::function<void()>> run;
  {
    MutexLock g(m_);
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      bool match = false;
      for (auto& m : it->modes) match = match || inMode(m, mode);
      if (match) {
        run.push_back(std::move(it->block));
        it = blocks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& b : run) b();
  return !run.empty();
}

bool RunLoop::runSources(const std::string& mode) {
  std::vector<std::shared_ptr<RunLoopSource>> in;
  {
    MutexLock g(m_);
    for (auto& e : sources_) {
      if (inMode(e.mode, mode) && std::find(in.begin(), in.end(), e.source) == in.end()) in.push_back(e.source);
    }
  }
  bool ran = false;
  for (auto& src : in) {
    // The mark is cleared before perform runs, so a signal() that arrives during the call stays
    // set for the next pass rather than being lost.
    if (!src->takeSignal()) continue;
    std::function<void()> perform;
    {
      MutexLock g(src->m_);
      perform = src->perform_;
    }
    if (perform) perform();
    ran = true;
  }
  return ran;
}

bool RunLoop::serviceSources(const std::string& mode) {
  bool handled = runSources(mode);
  handled = runBlocks(mode) || handled;
  if (isMain_) {
    bool common;
    {
      MutexLock g(m_);
      common = commonModes_.count(mode) != 0;
    }
    // The main queue is drained only in common modes: a main-loop turn in any other mode leaves
    // the work posted there waiting.
    if (common) handled = detail::drainMainQueueOnce() > 0 || handled;
  }
  return handled;
}

void RunLoop::serviceDueWork() {
  std::string mode = activeModeForClock();
  fireDueTimers(mode);
  serviceSources(mode);
}

bool RunLoop::waitForWakeUpReal(double realSeconds) {
  MutexLock lk(m_);
  bool woken = cv_.wait_for(lk, std::chrono::duration<double>(realSeconds),
                            [&]() PF_REQUIRES(m_) { return wakePending_ || stopRequested_; });
  wakePending_ = false;
  return woken;
}

bool RunLoop::runMode(const std::string& mode, double limitDate) {
  checkThread();
  {
    MutexLock g(m_);
    knownModes_.insert(mode);
    if (!isMain_ && !hasWorkInMode(mode)) return false;
    modeStack_.push_back(mode);
  }
  // Leaves the mode even when a callback throws.
  struct TurnEnd {
    RunLoop* loop;
    ~TurnEnd() {
      MutexLock g(loop->m_);
      loop->modeStack_.pop_back();
      // A stop ends just the innermost turn, so an outer turn does not see this flag.
      // stopRequestedAfterTurn_ is left set for runUntilDate().
      loop->stopRequested_ = false;
      ++loop->turns_;
    }
  } turnEnd{this};
  notifyObservers(mode, kRunLoopEntry);
  notifyObservers(mode, kRunLoopBeforeTimers);
  bool handled = fireDueTimers(mode);
  notifyObservers(mode, kRunLoopBeforeSources);
  handled = serviceSources(mode) || handled;

  bool stopped;
  {
    MutexLock g(m_);
    stopped = stopRequested_;
  }
  if (!handled && !stopped) {
    // With a timer at 10.5 and a limit of 11.0, until is 10.5; without the timer it would be 11.0.
    // A date already reached skips the wait and the second round.
    double until = std::min(nextTimerDate(mode), limitDate);
    if (until > Clock::now()) {
      notifyObservers(mode, kRunLoopBeforeWaiting);
      if (isMain_ && Clock::isVirtual()) {
        // Give other threads a moment to post work, then let virtual time run.
        if (!waitForWakeUpReal(detail::virtualIdleGrace())) {
          if (until != kForever) {
            Clock::advanceTo(until);
          } else {
            // With no timer and no limit there is no date to move to, so only wakeUp() or stop()
            // ends this wait.
            MutexLock lk(m_);
            cv_.wait(lk, [&]() PF_REQUIRES(m_) { return wakePending_ || stopRequested_; });
            wakePending_ = false;
          }
        }
      } else {
        MutexLock lk(m_);
        // wakePending_ is part of the test because a wake-up may arrive while the first round is
        // still running; without the flag the loop would sleep through it.
        detail::waitUntilDate(lk, cv_, until, [&]() PF_REQUIRES(m_) { return wakePending_ || stopRequested_; });
        wakePending_ = false;
      }
      notifyObservers(mode, kRunLoopAfterWaiting);
      notifyObservers(mode, kRunLoopBeforeTimers);
      fireDueTimers(mode);
      notifyObservers(mode, kRunLoopBeforeSources);
      serviceSources(mode);
    }
  }
  notifyObservers(mode, kRunLoopExit);
  return true;
}

// The limit is the present time, so it is already reached when runMode() checks it, and the wait
// is skipped.
bool RunLoop::runOnce(const std::string& mode) { return runMode(mode, Clock::now()); }

void RunLoop::runUntilDate(double date) {
  while (Clock::now() < date) {
    // False means that a loop other than the main one has nothing left in the default mode; going
    // on would spin without waiting.
    if (!runMode(kDefaultRunLoopMode, date)) return;
    MutexLock g(m_);
    // TurnEnd has already cleared stopRequested_, so a stop during the turn is known here only
    // through this second flag.
    if (stopRequestedAfterTurn_) {
      stopRequestedAfterTurn_ = false;
      return;
    }
  }
}

void RunLoop::stop() {
  {
    MutexLock g(m_);
    stopRequested_ = true;
    stopRequestedAfterTurn_ = true;
  }
  cv_.notify_all();
}

void RunLoop::wakeUp() {
  {
    MutexLock g(m_);
    // Set under the lock: a loop between testing the flag and going to sleep still holds m_, so
    // the notification cannot fall into that gap.
    wakePending_ = true;
  }
  cv_.notify_all();
}

uint64_t RunLoop::turnCount() const {
  MutexLock g(m_);
  return turns_;
}

void RunLoop::resetForTesting() {
  // Invalidating a source takes this loop's m_ again, so the entries are swapped out first and
  // invalidated after the unlock. Queued blocks are destroyed without running; the mode sets and
  // the turn count stay as they are.
  std::vector<TimerEntry> timers;
  std::vector<ObserverEntry> observers;
  std::vector<SourceEntry> sources;
  std::vector<BlockEntry> blocks;
  {
    MutexLock g(m_);
    timers.swap(timers_);
    observers.swap(observers_);
    sources.swap(sources_);
    blocks.swap(blocks_);
    stopRequested_ = false;
    stopRequestedAfterTurn_ = false;
    wakePending_ = false;
  }
  for (auto& t : timers) t.timer->invalidate();
  for (auto& o : observers) o.observer->invalidate();
  for (auto& e : sources) e.source->invalidate();
}

}  // namespace pf
