#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/security/SecStatus.h"

#include "platform/base/ThreadAnnotations.h"

namespace pf {

// One-shot failures that tests arm per operation: the next call of an armed
// operation answers the status without doing anything. A second arming of the
// same operation replaces the first.
template <class Operation>
class InjectedFailures {
 public:
  void failNext(Operation operation, OSStatus status) {
    MutexLock lock(mutex_);
    armed_[operation] = status;
  }

  // The armed status for `operation`, cleared by this call.
  std::optional<OSStatus> take(Operation operation) {
    MutexLock lock(mutex_);
    auto it = armed_.find(operation);
    if (it == armed_.end()) return std::nullopt;
    OSStatus status = it->second;
    armed_.erase(it);
    return status;
  }

 private:
  Mutex mutex_;
  std::map<Operation, OSStatus> armed_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf
