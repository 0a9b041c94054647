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
// analysis follows is a pf::Mutex (or pf::RecursiveMutex) held by a
// pf::MutexLock. A condition variable waits on the lock through
// std::condition_variable_any.

#include <mutex>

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
#define PF_EXCLUDES(...) PF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PF_ACQUIRE(...) PF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PF_RELEASE(...) PF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PF_TRY_ACQUIRE(...) PF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PF_RETURN_CAPABILITY(lock) PF_THREAD_ANNOTATION(lock_returned(lock))
#define PF_NO_THREAD_SAFETY_ANALYSIS PF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace pf {

// std::mutex with the marks.
class PF_CAPABILITY("mutex") Mutex {
 public:
  void lock() PF_ACQUIRE() { mutex_.lock(); }
  void unlock() PF_RELEASE() { mutex_.unlock(); }
  bool try_lock() PF_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// std::recursive_mutex with the marks; the analysis treats it as a plain
// mutex, so code that takes it again while holding it says so
// (PF_NO_THREAD_SAFETY_ANALYSIS) or takes it once.
class PF_CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() PF_ACQUIRE() { mutex_.lock(); }
  void unlock() PF_RELEASE() { mutex_.unlock(); }
  bool try_lock() PF_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds M from construction to destruction, like std::unique_lock: unlock()
// and lock() let a condition variable (std::condition_variable_any) or the
// code itself release it for a while.
template <class M>
class PF_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mutex) PF_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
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

 private:
  M& mutex_;
  bool held_ = true;
};

using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

}  // namespace pf
