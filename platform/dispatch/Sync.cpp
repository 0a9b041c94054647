/*
 * Provides the primitives threads wait on: a semaphore, a condition with its own lock, plain,
 * recursive and read-write locks, a run-once guard and a group that counts pending work. The
 * semaphore, the plain and recursive locks and the group hold a mutex just long enough to change a
 * count or flag, and wait on a condition variable for it to change, which lets them take a
 * deadline. The others keep the mutex itself held for as long as they are owned. Acquiring calls
 * try without waiting first and enter a BlockingRegion only when they must wait.
 */
#include "platform/dispatch/Sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/detail/TimedWait.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace pf {
namespace {
[[noreturn]] void abortOnSyncMisuse(const char* what) {
  std::fprintf(stderr, "pf sync: %s\n", what);
  std::abort();
}
}  // namespace

// ---- Semaphore

struct Semaphore::State {
  Mutex m;
  CondVar cv;
  long value PF_GUARDED_BY(m);
  long waiters PF_GUARDED_BY(m) = 0;
  long wakeups PF_GUARDED_BY(m) = 0;  // signals handed to waiters, not yet taken
};

Semaphore::Semaphore(long value) : s_(std::make_shared<State>()) {
  MutexLock lk(s_->m);
  s_->value = value;
}

bool Semaphore::wait(double deadline) {
  auto& s = *s_;
  MutexLock lk(s.m);
  if (s.value > 0) {
    --s.value;
    return true;
  }
  detail::BlockingRegion blocking;
  ++s.waiters;
  bool got = detail::waitUntilDate(lk, s.cv, deadline, [&]() PF_REQUIRES(s.m) { return s.wakeups > 0; });
  --s.waiters;
  if (got) {
    --s.wakeups;
    return true;
  }
  return false;
}

bool Semaphore::signal() {
  auto& s = *s_;
  MutexLock g(s.m);
  // With value 0 and two waiters that have not run yet, the first two signals raise wakeups to 2
  // and return true; a third finds no waiter left to serve, stores 1 in value and returns false.
  if (s.waiters > s.wakeups) {
    ++s.wakeups;
    s.cv.notify_all();
    return true;
  }
  ++s.value;
  return false;
}

// ---- Condition

// lock, tryLock, unlock and the waits leave m_ held or take it over for the
// caller, which the analysis does not follow; it checks callers against the
// condition itself.
void Condition::lock() PF_NO_THREAD_SAFETY_ANALYSIS {
  if (!m_.try_lock()) {
    detail::BlockingRegion blocking;
    m_.lock();
  }
  owner_.store(detail::currentThreadId(), std::memory_order_relaxed);
}

bool Condition::tryLock() PF_NO_THREAD_SAFETY_ANALYSIS {
  if (!m_.try_lock()) return false;
  owner_.store(detail::currentThreadId(), std::memory_order_relaxed);
  return true;
}

void Condition::unlock() PF_NO_THREAD_SAFETY_ANALYSIS {
  if (owner_.load(std::memory_order_relaxed) != detail::currentThreadId())
    abortOnSyncMisuse("Condition unlocked by a thread that does not hold it");
  owner_.store(0, std::memory_order_relaxed);
  m_.unlock();
}

void Condition::wait() { waitUntilDate(kForever); }

bool Condition::waitUntilDate(double date) PF_NO_THREAD_SAFETY_ANALYSIS {
  if (owner_.load(std::memory_order_relaxed) != detail::currentThreadId())
    abortOnSyncMisuse("Condition waited on without its lock");
  // Takes over the mutex the caller already holds; release() at the end gives it back still
  // locked, whether the wait was woken or timed out.
  MutexLock lk(m_, std::adopt_lock);
  owner_.store(0, std::memory_order_relaxed);
  bool woken;
  {
    detail::BlockingRegion blocking;
    // A changed generation tells this waiter that a broadcast came after it began to wait; an
    // earlier broadcast does not count.
    const uint64_t generation = broadcasts_;
    ++waiters_;
    woken = detail::waitUntilDate(lk, cv_, date,
                                  [&]() PF_REQUIRES(m_) { return broadcasts_ != generation || wakeups_ > 0; });
    --waiters_;
    // Only a waiter woken by a signal uses up a wakeup. A broadcast resets the count to zero, so
    // taking one off after it could make the count negative.
    if (woken && broadcasts_ == generation) --wakeups_;
  }
  owner_.store(detail::currentThreadId(), std::memory_order_relaxed);
  lk.release();
  return woken;
}

// Called with or without the caller holding the condition.
void Condition::wake(bool all) PF_NO_THREAD_SAFETY_ANALYSIS {
  bool held = owner_.load(std::memory_order_relaxed) == detail::currentThreadId();
  if (!held) m_.lock();
  if (all) {
    ++broadcasts_;
    wakeups_ = 0;  // every current waiter wakes through the broadcast
  } else if (waiters_ - wakeups_ > 0) {
    ++wakeups_;
  } else {
    // Signals are not stored: with nobody waiting, or with each waiter already promised a wakeup,
    // a further signal does nothing.
    if (!held) m_.unlock();
    return;
  }
  cv_.notify_all();
  if (!held) m_.unlock();
}

void Condition::signal() { wake(false); }
void Condition::broadcast() { wake(true); }

std::string Condition::name() const {
  MutexLock g(nameM_);
  return name_;
}

void Condition::setName(std::string name) {
  MutexLock g(nameM_);
  name_ = std::move(name);
}

// ---- Lock

void Lock::lock() { lockBeforeDate(kForever); }

bool Lock::tryLock() {
  MutexLock g(m_);
  if (locked_) return false;
  locked_ = true;
  return true;
}

bool Lock::lockBeforeDate(double date) {
  MutexLock lk(m_);
  if (!locked_) {
    locked_ = true;
    return true;
  }
  detail::BlockingRegion blocking;
  if (!detail::waitUntilDate(lk, cv_, date, [&]() PF_REQUIRES(m_) { return !locked_; })) return false;
  locked_ = true;
  return true;
}

void Lock::unlock() {
  {
    MutexLock g(m_);
    locked_ = false;
  }
  cv_.notify_one();
}

// ---- RecursiveLock

void RecursiveLock::lock() { lockBeforeDate(kForever); }

bool RecursiveLock::tryLock() {
  MutexLock g(m_);
  long me = detail::currentThreadId();
  if (depth_ > 0 && owner_ != me) return false;
  owner_ = me;
  ++depth_;
  return true;
}

bool RecursiveLock::lockBeforeDate(double date) {
  MutexLock lk(m_);
  long me = detail::currentThreadId();
  if (depth_ > 0 && owner_ != me) {
    detail::BlockingRegion blocking;
    if (!detail::waitUntilDate(lk, cv_, date, [&]() PF_REQUIRES(m_) { return depth_ == 0; })) return false;
  }
  owner_ = me;
  ++depth_;
  return true;
}

void RecursiveLock::unlock() {
  {
    MutexLock g(m_);
    if (depth_ == 0 || owner_ != detail::currentThreadId())
      abortOnSyncMisuse("RecursiveLock unlocked by a thread that does not hold it");
    // Locked twice by one thread, depth_ is 2: the first unlock returns here with 1, and the
    // second clears the owner and wakes one waiter.
    if (--depth_ > 0) return;
    owner_ = 0;
  }
  cv_.notify_one();
}

// ---- ReadWriteLock

void ReadWriteLock::lockRead() {
  if (m_.try_lock_shared()) return;
  detail::BlockingRegion blocking;
  m_.lock_shared();
}
void ReadWriteLock::unlockRead() { m_.unlock_shared(); }
bool ReadWriteLock::tryLockRead() { return m_.try_lock_shared(); }
void ReadWriteLock::lockWrite() {
  if (m_.try_lock()) return;
  detail::BlockingRegion blocking;
  m_.lock();
}
void ReadWriteLock::unlockWrite() { m_.unlock(); }
bool ReadWriteLock::tryLockWrite() { return m_.try_lock(); }

// ---- Once

void Once::call(const std::function<void()>& fn) {
  // Acquire pairs with the release store below, so a caller that returns here sees everything fn
  // wrote.
  if (done_.load(std::memory_order_acquire)) return;
  // m_ is held while fn runs, so a call from inside fn would wait for itself forever; it aborts
  // instead.
  if (runner_.load(std::memory_order_relaxed) == detail::currentThreadId())
    abortOnSyncMisuse("Once called again from its own function");
  if (!m_.try_lock()) {
    detail::BlockingRegion blocking;
    m_.lock();
  }
  MutexLock lk(m_, std::adopt_lock);
  if (done_.load(std::memory_order_relaxed)) return;
  runner_.store(detail::currentThreadId(), std::memory_order_relaxed);
  // Runs even when fn throws; done_ then stays false and the next call runs fn again.
  struct Reset {
    std::atomic<long>& r;
    ~Reset() { r.store(0, std::memory_order_relaxed); }
  } reset{runner_};
  fn();
  done_.store(true, std::memory_order_release);
}

bool Once::done() const { return done_.load(std::memory_order_acquire); }

// ---- Group

struct Group::State {
  Mutex m;
  CondVar cv;
  long count PF_GUARDED_BY(m) = 0;
  std::vector<std::pair<QueueRef, Block>> notifies PF_GUARDED_BY(m);
};

Group::Group() : s_(std::make_shared<State>()) {}

void Group::enter() {
  MutexLock g(s_->m);
  ++s_->count;
}

void Group::leave() {
  std::vector<std::pair<QueueRef, Block>> ready;
  {
    MutexLock g(s_->m);
    if (s_->count <= 0) abortOnSyncMisuse("Group left more often than entered");
    if (--s_->count > 0) return;
    // Taken under the lock and queued after it, so each block is handed over once and async() is
    // not called with the group's lock held.
    ready.swap(s_->notifies);
    s_->cv.notify_all();
  }
  for (auto& [q, b] : ready) q->async(std::move(b));
}

bool Group::wait(double deadline) {
  MutexLock lk(s_->m);
  if (s_->count == 0) return true;
  detail::BlockingRegion blocking;
  return detail::waitUntilDate(lk, s_->cv, deadline, [&]() PF_REQUIRES(s_->m) { return s_->count == 0; });
}

void Group::notify(const QueueRef& queue, Block block) {
  {
    MutexLock g(s_->m);
    // Checked under the lock, so the last leave() either finds the block in notifies or has
    // already brought count to zero, in which case the block is queued at once.
    if (s_->count > 0) {
      s_->notifies.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

void Group::async(const QueueRef& queue, Block block) {
  // Entered before queueing: if the block did this itself, a wait() right after this call could
  // see a count of zero and return too early.
  enter();
  Group self = *this;
  queue->async([self, b = std::move(block)]() mutable {
    b();
    self.leave();
  });
}

}  // namespace pf
