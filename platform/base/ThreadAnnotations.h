#pragma once

// Locks the compiler checks: clang's thread-safety analysis
// (-Wthread-safety, scripts/check-thread-safety.sh) reads these marks; under
// GCC they are empty.
//
//   pf::Mutex mutex_;
//   int count_ PF_GUARDED_BY(mutex_);
//   void bump() PF_EXCLUDES(mutex_) { pf::MutexLock lock(mutex_); ++count_; }
//
// libstdc++'s std::mutex and std::lock_guard carry no marks, so a lock the
// analysis follows is a pf::Mutex (pf::RecursiveMutex, pf::SharedMutex) held
// by a pf::MutexLock (pf::ReaderLock for shared holds). A condition variable
// is a pf::CondVar waiting on the pf::MutexLock.
//
// The analysis reads one function at a time: a lambda does not hold its
// caller's lock, so a predicate or a body run under the lock says so
// ([&]() PF_REQUIRES(mutex_) { ... }) or becomes a loop in the caller.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define PF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PF_THREAD_ANNOTATION(x)
#endif

#define PF_CAPABILITY(name) PF_THREAD_ANNOTATION(capability(name))
#define PF_SCOPED_CAPABILITY PF_THREAD_ANNOTATION(scoped_lockable)
#define PF_GUARDED_BY(lock) PF_THREAD_ANNOTATION(guarded_by(lock))
#define PF_PT_GUARDED_BY(lock) PF_THREAD_ANNOTATION(pt_guarded_by(lock))
#define PF_REQUIRES(...) PF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PF_REQUIRES_SHARED(...) PF_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define PF_EXCLUDES(...) PF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PF_ACQUIRE(...) PF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PF_ACQUIRE_SHARED(...) PF_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define PF_RELEASE(...) PF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PF_RELEASE_SHARED(...) PF_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define PF_TRY_ACQUIRE(...) PF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PF_RETURN_CAPABILITY(lock) PF_THREAD_ANNOTATION(lock_returned(lock))
#define PF_NO_THREAD_SAFETY_ANALYSIS PF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace pf {

class CondVar;

// A standard mutex (std::mutex, std::recursive_mutex) with the marks. The
// analysis treats a recursive one as a plain mutex, so code that takes it
// again while holding it says so (PF_NO_THREAD_SAFETY_ANALYSIS) or takes it
// once.
template <class Native>
class PF_CAPABILITY("mutex") BasicMutex {
 public:
  void lock() PF_ACQUIRE() { native_.lock(); }
  void unlock() PF_RELEASE() { native_.unlock(); }
  bool try_lock() PF_TRY_ACQUIRE(true) { return native_.try_lock(); }

 private:
  friend class CondVar;
  Native native_;
};

using Mutex = BasicMutex<std::mutex>;
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// std::shared_mutex with the marks: writers hold it with a pf::MutexLock
// (pf::SharedMutexLock), readers with a pf::ReaderLock.
class PF_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() PF_ACQUIRE() { native_.lock(); }
  void unlock() PF_RELEASE() { native_.unlock(); }
  bool try_lock() PF_TRY_ACQUIRE(true) { return native_.try_lock(); }
  void lock_shared() PF_ACQUIRE_SHARED() { native_.lock_shared(); }
  void unlock_shared() PF_RELEASE_SHARED() { native_.unlock_shared(); }
  bool try_lock_shared() PF_THREAD_ANNOTATION(try_acquire_shared_capability(true)) { return native_.try_lock_shared(); }

 private:
  std::shared_mutex native_;
};

// Holds M from construction to destruction, like std::unique_lock: unlock()
// and lock() let the code release it for a while; a pf::CondVar waits on it.
template <class M>
class PF_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mutex) PF_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  // Takes over a mutex the caller already holds.
  BasicMutexLock(M& mutex, std::adopt_lock_t) PF_REQUIRES(mutex) : mutex_(mutex) {}
  ~BasicMutexLock() PF_RELEASE() {
    if (held_) mutex_.unlock();
  }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

  void lock() PF_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() PF_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }
  // Gives the mutex back to the code that adopted it, still held; the
  // analysis counts it released, so only code it does not follow (a lock
  // held across its caller's calls) uses the pair.
  void release() PF_RELEASE() { held_ = false; }

 private:
  friend class CondVar;
  M& mutex_;
  bool held_ = true;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;
using SharedMutexLock = BasicMutexLock<SharedMutex>;

// Holds a pf::SharedMutex shared from construction to destruction.
class PF_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) PF_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() PF_RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// std::condition_variable waiting on a held pf::MutexLock: the wait releases
// the mutex and holds it again before it returns, as the analysis assumes
// the lock is held throughout.
class CondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(MutexLock& lock) {
    Adopted native(lock);
    cv_.wait(native.lock);
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    Adopted native(lock);
    return cv_.wait_until(native.lock, deadline);
  }
  template <class Rep, class Period>
  std::cv_status wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout) {
    Adopted native(lock);
    return cv_.wait_for(native.lock, timeout);
  }

  // The predicate forms: `pred` runs with the lock held and says so
  // ([&]() PF_REQUIRES(mutex_) { ... }), which the analysis cannot follow
  // through these templates.
  template <class Pred>
  void wait(MutexLock& lock, Pred pred) PF_NO_THREAD_SAFETY_ANALYSIS {
    while (!pred()) wait(lock);
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout,
                Pred pred) PF_NO_THREAD_SAFETY_ANALYSIS {
    Adopted native(lock);
    return cv_.wait_for(native.lock, timeout, std::move(pred));
  }

 private:
  // The held std::mutex as a std::unique_lock for the wait, handed back
  // still held.
  struct Adopted {
    explicit Adopted(MutexLock& held) : lock(held.mutex_.native_, std::adopt_lock) {}
    ~Adopted() { lock.release(); }
    std::unique_lock<std::mutex> lock;
  };
  std::condition_variable cv_;
};

}  // namespace pf
