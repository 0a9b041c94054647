#pragma once

// One instance for the running app process (a shared instance of an OS
// class), forgotten when the app process ends so that the next app process
// started in this OS process makes a fresh one. Keep it in a static that is
// never destroyed:
//
//   static auto* shared = new PerProcess<FileManager>();
//   return shared->get([] { return make<FileManager>(); });

#include <memory>
#include <mutex>

#include "platform/app/AppProcess.h"

#include "platform/base/ThreadAnnotations.h"

namespace pf {

template <class T>
class PerProcess {
 public:
  // The instance, made by MAKE on first use. MAKE runs under this object's
  // lock; the end handler is registered outside it (end handlers run under
  // the app process's lock).
  template <class Make>
  std::shared_ptr<T> get(Make&& make) {
    std::shared_ptr<T> instance;
    bool made = false;
    {
      MutexLock lock(mutex_);
      if (!instance_) {
        instance_ = make();
        made = true;
      }
      instance = instance_;
    }
    if (made && AppProcess::current()) {
      AppProcess::addEndHandler([this] {
        std::shared_ptr<T> ended;  // released outside the lock
        MutexLock lock(mutex_);
        ended.swap(instance_);
      });
    }
    return instance;
  }

 private:
  Mutex mutex_;
  std::shared_ptr<T> instance_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf
