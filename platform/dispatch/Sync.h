#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/base/Export.h"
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
class PF_EXPORT Condition {
 public:
  explicit Condition(std::string name = {}) : name_(std::move(name)) {}
  void lock();
  void unlock();
  bool tryLock();
  // The caller holds the lock; it holds it again on return.
  void wait();
  // Returns false when the date passed before a signal or broadcast.
  bool waitUntilDate(double date);
  void signal();
  void broadcast();
  std::string name() const;
  void setName(std::string name);

 private:
  void wake(bool all);
  mutable std::mutex nameM_;
  std::string name_;
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<long> owner_{0};
  long waiters_ = 0;         // guarded by m_
  long wakeups_ = 0;         // guarded by m_: signals not yet taken
  uint64_t broadcasts_ = 0;  // guarded by m_: a waiter wakes when it changes
};

// A plain mutex (as NSLock), with a timed lock that follows the clock.
class PF_EXPORT Lock {
 public:
  void lock();
  void unlock();
  bool tryLock();
  bool lockBeforeDate(double date);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool locked_ = false;
};

// A lock the owning thread may take again (as NSRecursiveLock and the
// per-object synchronized sections).
class PF_EXPORT RecursiveLock {
 public:
  void lock();
  void unlock();
  bool tryLock();
  bool lockBeforeDate(double date);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long owner_ = 0;
  long depth_ = 0;
};

// Many readers or one writer (as pthread_rwlock).
class PF_EXPORT ReadWriteLock {
 public:
  void lockRead();
  void unlockRead();
  bool tryLockRead();
  void lockWrite();
  void unlockWrite();
  bool tryLockWrite();
  // std::shared_lock / std::unique_lock support.
  void lock_shared() { lockRead(); }
  void unlock_shared() { unlockRead(); }
  void lock() { lockWrite(); }
  void unlock() { unlockWrite(); }

 private:
  std::shared_mutex m_;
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
  std::mutex m_;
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
