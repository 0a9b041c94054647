#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

// Blocking primitives. Every wait with a date follows the platform clock
// (virtual time releases it), and every wait tells the worker pool that its
// worker is blocked, so the pool can start another one.
namespace pf {

// Counting semaphore. A handle: copies share one semaphore.
class PF_EXPORT Semaphore {
 public:
  explicit Semaphore(long value = 0);
  // Returns false when `deadline` (a date) passed first.
  bool wait(double deadline = kForever);
  bool waitFor(double seconds) { return wait(Clock::now() + seconds); }
  // Returns whether a waiter was woken.
  bool signal();

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// A mutex with a condition (as NSCondition): lock, then wait/waitUntilDate
// in a loop on the caller's predicate, signal or broadcast. Not recursive.
// signal wakes one waiter, broadcast every current waiter; either may be
// called with or without the lock.
class PF_EXPORT PF_CAPABILITY("mutex") Condition {
 public:
  explicit Condition(std::string name = {}) : name_(std::move(name)) {}
  void lock() PF_ACQUIRE();
  void unlock() PF_RELEASE();
  bool tryLock() PF_TRY_ACQUIRE(true);
  // The caller holds the lock; it holds it again on return.
  void wait() PF_REQUIRES(this);
  // Returns false when the date passed before a signal or broadcast.
  bool waitUntilDate(double date) PF_REQUIRES(this);
  void signal();
  void broadcast();
  std::string name() const;
  void setName(std::string name);

 private:
  void wake(bool all);
  mutable Mutex nameM_;
  std::string name_ PF_GUARDED_BY(nameM_);
  // This condition's lock, held across the caller's calls (lock ... unlock):
  // the functions that take or release it for the caller are outside the
  // analysis, which checks the caller against the condition itself.
  Mutex m_;
  CondVar cv_;
  std::atomic<long> owner_{0};
  long waiters_ PF_GUARDED_BY(m_) = 0;
  long wakeups_ PF_GUARDED_BY(m_) = 0;         // signals not yet taken
  uint64_t broadcasts_ PF_GUARDED_BY(m_) = 0;  // a waiter wakes when it changes
};

// A plain mutex (as NSLock), with a timed lock that follows the clock.
class PF_EXPORT PF_CAPABILITY("mutex") Lock {
 public:
  void lock() PF_ACQUIRE();
  void unlock() PF_RELEASE();
  bool tryLock() PF_TRY_ACQUIRE(true);
  bool lockBeforeDate(double date) PF_TRY_ACQUIRE(true);

 private:
  Mutex m_;  // guards the lock's own state, held only inside its calls
  CondVar cv_;
  bool locked_ PF_GUARDED_BY(m_) = false;
};

// A lock the owning thread may take again (as NSRecursiveLock and the
// per-object synchronized sections).
class PF_EXPORT PF_CAPABILITY("mutex") RecursiveLock {
 public:
  void lock() PF_ACQUIRE();
  void unlock() PF_RELEASE();
  bool tryLock() PF_TRY_ACQUIRE(true);
  bool lockBeforeDate(double date) PF_TRY_ACQUIRE(true);

 private:
  Mutex m_;  // guards the lock's own state, held only inside its calls
  CondVar cv_;
  long owner_ PF_GUARDED_BY(m_) = 0;
  long depth_ PF_GUARDED_BY(m_) = 0;
};

// Many readers or one writer (as pthread_rwlock).
class PF_EXPORT PF_CAPABILITY("mutex") ReadWriteLock {
 public:
  void lockRead() PF_ACQUIRE_SHARED();
  void unlockRead() PF_RELEASE_SHARED();
  bool tryLockRead() PF_THREAD_ANNOTATION(try_acquire_shared_capability(true));
  void lockWrite() PF_ACQUIRE();
  void unlockWrite() PF_RELEASE();
  bool tryLockWrite() PF_TRY_ACQUIRE(true);
  // std::shared_lock / std::unique_lock support.
  void lock_shared() PF_ACQUIRE_SHARED() { lockRead(); }
  void unlock_shared() PF_RELEASE_SHARED() { unlockRead(); }
  void lock() PF_ACQUIRE() { lockWrite(); }
  void unlock() PF_RELEASE() { unlockWrite(); }

 private:
  // This lock itself, held across the caller's calls.
  SharedMutex m_;
};

// Runs a function once per process (a fresh process is the only reset). When
// the function throws, the guard stays open and the next call tries again.
// Calling the guard again from inside its own function ends the process
// (the OS deadlocks there).
class PF_EXPORT Once {
 public:
  void call(const std::function<void()>& fn);
  bool done() const;

 private:
  Mutex m_;  // one runner at a time; done_ and runner_ are read without it
  std::atomic<bool> done_{false};
  std::atomic<long> runner_{0};
};

// A dispatch group. A handle: copies share one group.
class PF_EXPORT Group {
 public:
  Group();
  void enter();
  void leave();
  // Returns false when `deadline` (a date) passed first.
  bool wait(double deadline = kForever);
  // Queues `block` on `queue` once the group is empty (at once when it is).
  void notify(const QueueRef& queue, Block block);
  // Runs `block` on `queue` as a member of the group.
  void async(const QueueRef& queue, Block block);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace pf
