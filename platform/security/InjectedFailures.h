#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/security/SecStatus.h"

namespace pf {

// One-shot failures that tests arm per operation: the next call of an armed
// operation answers the status without doing anything. A second arming of the
// same operation replaces the first.
template <class Operation>
class InjectedFailures {
 public:
  void failNext(Operation operation, OSStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_[operation] = status;
  }

  // The armed status for `operation`, cleared by this call.
  std::optional<OSStatus> take(Operation operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = armed_.find(operation);
    if (it == armed_.end()) return std::nullopt;
    OSStatus status = it->second;
    armed_.erase(it);
    return status;
  }

 private:
  std::mutex mutex_;
  std::map<Operation, OSStatus> armed_;
};

}  // namespace pf
