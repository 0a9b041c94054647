#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Timer.h"

namespace pf {

// Run-loop modes. kCommonModes is a pseudo mode: a timer, observer or block
// added to it belongs to every mode in the loop's common-modes set (the
// default and tracking modes, plus any added with addCommonMode).
inline const std::string kDefaultRunLoopMode = "kCFRunLoopDefaultMode";
inline const std::string kCommonModes = "kCFRunLoopCommonModes";
inline const std::string kTrackingRunLoopMode = "UITrackingRunLoopMode";

// Stages of one run-loop turn that observers can watch.
enum RunLoopActivity : uint32_t {
  kRunLoopEntry = 1u << 0,
  kRunLoopBeforeTimers = 1u << 1,
  kRunLoopBeforeSources = 1u << 2,
  kRunLoopBeforeWaiting = 1u << 5,
  kRunLoopAfterWaiting = 1u << 6,
  kRunLoopExit = 1u << 7,
  kRunLoopAllActivities = 0x0FFFFFFFu,
};

// Watches run-loop turns. Observers of one activity run in ascending `order`;
// a non-repeating observer invalidates itself after its first call.
class PF_EXPORT RunLoopObserver {
 public:
  using Callback = std::function<void(RunLoopObserver&, RunLoopActivity)>;
  static std::shared_ptr<RunLoopObserver> make(uint32_t activities, bool repeats, int64_t order, Callback callback);
  void invalidate();
  bool isValid() const;
  uint32_t activities() const { return activities_; }
  int64_t order() const { return order_; }
  bool repeats() const { return repeats_; }

  RunLoopObserver(uint32_t activities, bool repeats, int64_t order, Callback callback);

 private:
  friend class RunLoop;
  const uint32_t activities_;
  const bool repeats_;
  const int64_t order_;
  Callback callback_;
  mutable Mutex m_;
  bool valid_ PF_GUARDED_BY(m_) = true;
};

// An input source (as a version-0 run-loop source): while it is added to a
// loop in a mode, that loop has work in the mode and waits for it; signal()
// from any thread marks it ready and wakes its loops, and the loop runs
// `perform` once in its next turn in one of the source's modes. Streams, host
// look-ups and the like deliver their events through one.
class PF_EXPORT RunLoopSource {
 public:
  static std::shared_ptr<RunLoopSource> make(std::function<void()> perform);
  void signal();
  void invalidate();
  bool isValid() const;

  explicit RunLoopSource(std::function<void()> perform);

 private:
  friend class RunLoop;
  void attach(const std::shared_ptr<RunLoop>& loop);
  // Clears the ready mark; returns whether it was set and the source is valid.
  bool takeSignal();
  std::function<void()> perform_;
  mutable Mutex m_;
  bool valid_ PF_GUARDED_BY(m_) = true;
  bool signalled_ PF_GUARDED_BY(m_) = false;
  std::vector<std::weak_ptr<RunLoop>> loops_ PF_GUARDED_BY(m_);
};

// One run loop per thread. Timers, observers and blocks can be added from any
// thread; the loop runs only on its own thread (running it elsewhere aborts).
//
// One turn (runMode): Entry; BeforeTimers and due timers of the mode;
// BeforeSources, signalled sources and blocks queued for the mode and, on the
// main run loop in a common mode, the main queue; when that handled nothing, BeforeWaiting, a
// wait until the next timer, the limit date or a wake-up, AfterWaiting and
// another round of timers and sources; Exit.
//
// Virtual time: a run loop never waits for the clock by itself, except the
// main run loop, which (after a short real-time grace period for work posted
// by other threads) moves the virtual clock forward to its next timer or its
// limit date, whichever is first. So runUntilDate(now + 1) on the main thread
// returns after one virtual second. Other threads' run loops wait until
// someone advances the clock.
class PF_EXPORT RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  static RunLoop& current();
  static std::shared_ptr<RunLoop> currentShared();
  static RunLoop& main();
  static std::shared_ptr<RunLoop> mainShared();

  bool isMain() const { return isMain_; }

  void addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode = kDefaultRunLoopMode);
  void addSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode = kDefaultRunLoopMode);
  void removeSource(const std::shared_ptr<RunLoopSource>& source, const std::string& mode = kDefaultRunLoopMode);
  void addObserver(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode = kDefaultRunLoopMode);
  void removeObserver(const std::shared_ptr<RunLoopObserver>& observer, const std::string& mode = kDefaultRunLoopMode);
  // Runs `block` once in a later turn of this loop in one of `modes`
  // (CFRunLoopPerformBlock); call wakeUp() to have a waiting loop notice it.
  void performBlock(std::function<void()> block, std::vector<std::string> modes = {kCommonModes});
  void addCommonMode(const std::string& mode);

  // The mode of the innermost active turn; empty when the loop is not running.
  std::string currentMode() const;
  // Every mode the loop knows (has or had something in), common modes included.
  std::vector<std::string> allModes() const;
  // Earliest fire date among valid timers in `mode`; kForever when none.
  double nextTimerDate(const std::string& mode) const;

  // One turn in `mode`, waiting at most until `limitDate` for something to
  // handle. Returns false at once when the loop is not the main loop and has
  // nothing (no timer, source, observer or block) in the mode.
  bool runMode(const std::string& mode, double limitDate);
  // One turn without waiting.
  bool runOnce(const std::string& mode = kDefaultRunLoopMode);
  // Turns in the default mode until the clock reaches `date` (or stop()).
  void runUntilDate(double date);
  // Makes the innermost running turn (or the next one) return.
  void stop();
  // Wakes the loop from its wait. Any thread.
  void wakeUp();

  // Number of completed turns (diagnostics and tests).
  uint64_t turnCount() const;

  // Test support: invalidates every timer and observer, drops queued blocks.
  void resetForTesting();

  explicit RunLoop(bool isMain);
  ~RunLoop();

 private:
  friend class Timer;
  friend class RunLoopSource;
  struct TimerEntry {
    std::shared_ptr<Timer> timer;
    std::string mode;
  };
  struct ObserverEntry {
    std::shared_ptr<RunLoopObserver> observer;
    std::string mode;
  };
  struct SourceEntry {
    std::shared_ptr<RunLoopSource> source;
    std::string mode;
  };
  struct BlockEntry {
    std::function<void()> block;
    std::vector<std::string> modes;
  };

  bool inMode(const std::string& entryMode, const std::string& mode) const PF_REQUIRES(m_);
  bool hasWorkInMode(const std::string& mode) const PF_REQUIRES(m_);
  void notifyObservers(const std::string& mode, RunLoopActivity activity);
  // Fires due timers of `mode` in order of fire date. Returns whether any fired.
  bool fireDueTimers(const std::string& mode);
  bool runBlocks(const std::string& mode);
  bool runSources(const std::string& mode);
  bool serviceSources(const std::string& mode);
  void removeTimer(const Timer* timer);
  void checkThread() const;

 public:
  // Internal: the mode virtual-time steps fire main-loop timers in (the
  // current mode, or the default mode when the loop is not running).
  std::string activeModeForClock() const;
  // Internal: fires due timers and sources of the active mode (virtual clock steps).
  void serviceDueWork();
  // Internal: waits up to `realSeconds` of real time for a wake-up; returns
  // whether one came (consuming it).
  bool waitForWakeUpReal(double realSeconds);

 private:
  const bool isMain_;
  long ownerTid_ = 0;
  mutable Mutex m_;
  CondVar cv_;
  std::vector<TimerEntry> timers_ PF_GUARDED_BY(m_);
  std::vector<ObserverEntry> observers_ PF_GUARDED_BY(m_);
  std::vector<SourceEntry> sources_ PF_GUARDED_BY(m_);
  std::vector<BlockEntry> blocks_ PF_GUARDED_BY(m_);
  std::set<std::string> commonModes_ PF_GUARDED_BY(m_);
  std::set<std::string> knownModes_ PF_GUARDED_BY(m_);
  std::vector<std::string> modeStack_ PF_GUARDED_BY(m_);
  bool wakePending_ PF_GUARDED_BY(m_) = false;
  bool stopRequested_ PF_GUARDED_BY(m_) = false;
  bool stopRequestedAfterTurn_ PF_GUARDED_BY(m_) = false;
  uint64_t turns_ PF_GUARDED_BY(m_) = 0;
};

}  // namespace pf
