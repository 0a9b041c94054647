#pragma once

// A singleton that a set-up call makes and stop drops (the facade, the
// engine), forgotten when the app process ends so that the next app process
// in this OS process starts without one. Keep it in a static never destroyed.

#include <memory>
#include <mutex>
#include <utility>

#include "platform/app/AppProcess.h"
#include "platform/base/ThreadAnnotations.h"

template <class T>
class LWProcessSlot {
 public:
  std::shared_ptr<T> get() {
    pf::MutexLock lock(mutex_);
    return value_;
  }

  // Replaces the value; the one it held is released outside the lock.
  void set(std::shared_ptr<T> value) {
    std::shared_ptr<T> previous;
    bool addHandler = false;
    {
      pf::MutexLock lock(mutex_);
      previous = std::exchange(value_, std::move(value));
      if (value_ && !endHandlerAdded_ && pf::AppProcess::current()) endHandlerAdded_ = addHandler = true;
    }
    if (addHandler) {
      pf::AppProcess::addEndHandler([this] {
        std::shared_ptr<T> ended;
        pf::MutexLock lock(mutex_);
        ended.swap(value_);
        endHandlerAdded_ = false;
      });
    }
  }

  // Drops the value only while it is OBJECT.
  void clearIf(const T* object) {
    std::shared_ptr<T> previous;
    pf::MutexLock lock(mutex_);
    if (value_.get() == object) previous.swap(value_);
  }

 private:
  pf::Mutex mutex_;
  std::shared_ptr<T> value_ PF_GUARDED_BY(mutex_);
  bool endHandlerAdded_ PF_GUARDED_BY(mutex_) = false;
};
