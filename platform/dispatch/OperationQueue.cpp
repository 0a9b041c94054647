/*
 * Runs operations as blocks on a dispatch queue that is created when first needed. The public C++
 * calls send runtime messages, and the handlers registered in runtimeClass() do the work, mostly
 * through OperationQueueAccess. Each added block is wrapped with bookkeeping: a generation number
 * for cancelling, a count of unfinished operations and a group to wait on. The mutex guards this
 * state but is not held while an operation runs.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

namespace {
thread_local OperationQueue* tCurrent = nullptr;
}

struct OperationQueueAccess {
  // Creates the queue on first use, so a name or count set earlier takes effect, while a later
  // rename leaves the label as it was. Only a count of 1 gives a serial queue; -1 and 4 both give
  // a concurrent one.
  static QueueRef queueOf(OperationQueue* q) {
    MutexLock lock(q->mutex_);
    if (!q->queue_) {
      std::string label = q->name_.empty() ? "NSOperationQueue" : q->name_;
      q->queue_ = q->maxConcurrent_ == 1 ? Queue::makeSerial(label) : Queue::makeConcurrent(label);
    }
    return q->queue_;
  }
  static void add(OperationQueue* q, std::function<void()> block) {
    QueueRef queue = queueOf(q);
    // The wrapper holds this reference, so the operation queue outlives its unfinished operations.
    auto self = retainAs(q);
    std::uint64_t generation = 0;
    {
      MutexLock lock(q->mutex_);
      // An operation added at generation 0 is skipped if cancelAllOperations has raised it to 1
      // before the operation starts; one added afterwards records 1 and runs.
      generation = q->generation_;
      ++q->count_;
    }
    // Entered before the block is submitted, since the block could otherwise finish and leave the
    // group first.
    q->pending_.enter();
    queue->async([self, generation, block = std::move(block)] {
      bool cancelled = false;
      {
        MutexLock lock(self->mutex_);
        cancelled = self->generation_ != generation;
      }
      // Restored afterwards, because an operation can run inside another one, for instance when a
      // block drains the main queue.
      OperationQueue* outer = tCurrent;
      tCurrent = self.get();
      if (!cancelled) block();
      tCurrent = outer;
      {
        MutexLock lock(self->mutex_);
        // Lowered before leave(), so a thread released from the wait sees the count without this
        // operation. Cancelled operations pass through here too.
        --self->count_;
      }
      self->pending_.leave();
    });
  }
  static void setMax(OperationQueue* q, std::int64_t count) {
    MutexLock lock(q->mutex_);
    // The main operation queue keeps its count of 1 and its place on the main queue.
    if (q->maxConcurrent_ == count || q->queue_ == Queue::main()) return;
    q->maxConcurrent_ = count;
    q->queue_ = nullptr;  // the next operation gets a queue of the new kind
  }
  static void makeMain(OperationQueue* q) {
    MutexLock lock(q->mutex_);
    q->queue_ = Queue::main();
    q->maxConcurrent_ = 1;
    q->name_ = "NSOperationQueue Main Queue";
  }
};

namespace {
using A = OperationQueueAccess;
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
  return objectAs<OperationQueue>(msg::NSOperationQueue::mainQueue(runtimeClass()));
}

std::shared_ptr<OperationQueue> OperationQueue::makeBackground(bool serial) {
  auto q = objectAs<OperationQueue>(msg::NSObject::init(msg::NSObject::alloc(runtimeClass())));
  // Sent before any operation is added, so the first queue created is already serial.
  if (q && serial) msg::NSOperationQueue::setMaxConcurrentOperationCount(q, 1);
  return q;
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
  return objectAs<OperationQueue>(msg::NSOperationQueue::currentQueue(runtimeClass()));
}

void OperationQueue::addBlock(std::function<void()> block) {
  msg::NSOperationQueue::addOperationWithBlock(this, std::move(block));
}

Class* OperationQueue::runtimeClass() {
  namespace operationQueue = msg::NSOperationQueue;
  using Q = OperationQueue;
  static Class* cls =
      ClassBuilder("NSOperationQueue")
          .native<OperationQueue>()
          .method(operationQueue::mainQueue,
                  [](Class*, Sel) -> Id {
                    static Id shared = [] {
                      auto q = pf::make<OperationQueue>();
                      A::makeMain(q.get());
                      return q;
                    }();
                    return shared;
                  })
          .method(operationQueue::currentQueue,
                  [](Class* c, Sel) -> Id {
                    // Outside an operation, code on the main queue gets the main operation queue
                    // and other threads get null.
                    if (tCurrent) return retain(tCurrent);
                    return Queue::main()->isCurrent() ? operationQueue::mainQueue(c) : nullptr;
                  })
          .method(operationQueue::addOperationWithBlock,
                  [](Q* self, Sel, std::function<void()> block) {
                    // An empty block is dropped before it is counted.
                    if (block) A::add(self, std::move(block));
                  })
          .method(operationQueue::maxConcurrentOperationCount,
                  [](Q* self, Sel) {
                    MutexLock lock(self->mutex_);
                    return self->maxConcurrent_;
                  })
          .method(operationQueue::setMaxConcurrentOperationCount,
                  [](Q* self, Sel, std::int64_t n) { A::setMax(self, n); })
          .method(operationQueue::name,
                  [](Q* self, Sel) {
                    MutexLock lock(self->mutex_);
                    return self->name_;
                  })
          .method(operationQueue::setName,
                  [](Q* self, Sel, const std::string& name) {
                    MutexLock lock(self->mutex_);
                    self->name_ = name;
                  })
          .method(operationQueue::operationCount,
                  [](Q* self, Sel) {
                    MutexLock lock(self->mutex_);
                    return self->count_;
                  })
          .method(operationQueue::cancelAllOperations,
                  [](Q* self, Sel) {
                    MutexLock lock(self->mutex_);
                    // Touches no queued block: each compares its generation when its turn comes.
                    // An operation that has passed that check runs to its end.
                    ++self->generation_;
                  })
          .method(operationQueue::waitUntilAllOperationsAreFinished, [](Q* self, Sel) { self->pending_.wait(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSOperationQueue", &OperationQueue::runtimeClass);

}  // namespace pf
