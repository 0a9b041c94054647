#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Sync.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

// The runtime class "NSOperationQueue": block operations run on a dispatch
// queue. The main operation queue runs on the main queue; a new queue runs
// its operations one at a time (a serial dispatch queue) while its maximum
// concurrent count is 1, and side by side on a concurrent queue otherwise.
// Operations added before the count changes keep the queue they were given.
class PF_EXPORT OperationQueue : public Object {
 public:
  static Class* runtimeClass();
  // +mainQueue.
  static std::shared_ptr<OperationQueue> main();
  // A new background queue through alloc/init, run serially when SERIAL.
  static std::shared_ptr<OperationQueue> makeBackground(bool serial);
  // The operation queue whose operation runs on this thread, if any.
  static std::shared_ptr<OperationQueue> current();

  void addBlock(std::function<void()> block);

 private:
  friend struct OperationQueueAccess;
  Mutex mutex_;
  QueueRef queue_ PF_GUARDED_BY(mutex_);
  std::int64_t maxConcurrent_ PF_GUARDED_BY(mutex_) = -1;
  std::string name_ PF_GUARDED_BY(mutex_);
  Group pending_;
  std::uint64_t generation_ PF_GUARDED_BY(mutex_) = 0;  // bumped by cancelAllOperations
  std::int64_t count_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace pf

namespace pf::msg::NSOperationQueue {
inline constinit const ClassMessage<Id()> mainQueue{"mainQueue"};
inline constinit const ClassMessage<Id()> currentQueue{"currentQueue"};
inline constinit const Message<void(std::function<void()>)> addOperationWithBlock{"addOperationWithBlock:"};
inline constinit const Message<std::int64_t()> maxConcurrentOperationCount{"maxConcurrentOperationCount"};
inline constinit const Message<void(std::int64_t)> setMaxConcurrentOperationCount{"setMaxConcurrentOperationCount:"};
inline constinit const Message<std::string()> name{"name"};
inline constinit const Message<void(const std::string&)> setName{"setName:"};
inline constinit const Message<std::int64_t()> operationCount{"operationCount"};
inline constinit const Message<void()> cancelAllOperations{"cancelAllOperations"};
inline constinit const Message<void()> waitUntilAllOperationsAreFinished{"waitUntilAllOperationsAreFinished"};
}  // namespace pf::msg::NSOperationQueue
