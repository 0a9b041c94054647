/*
 * Accepts blocks and decides when and where each may run. enqueue() routes by kind: main queue
 * blocks wait for the main thread, global ones go straight to the worker pool, serial ones are
 * drained by a single pool task, and concurrent ones are started by a pump that respects barriers.
 * Blocks of each kind run through runItem(), which records the queue on a per-thread stack. That
 * stack answers isCurrent() and lets a sync that could never finish be detected. A sync is an
 * enqueued wrapper plus a wait.
 */
#include "platform/dispatch/Queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/detail/DispatchAfter.h"
#include "platform/dispatch/detail/MainQueueDrain.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace pf {
namespace {

// Queues whose blocks the current thread is running, innermost last.
thread_local std::vector<const Queue*> tQueueStack;

struct QueueScope {
  explicit QueueScope(const Queue* q) { tQueueStack.push_back(q); }
  ~QueueScope() { tQueueStack.pop_back(); }
};

[[noreturn]] void abortOnQueueMisuse(const std::string& what) {
  std::fprintf(stderr, "pf::Queue: %s\n", what.c_str());
  std::abort();
}

constexpr int kSerialBatch = 32;

}  // namespace

namespace detail {
size_t drainMainQueueOnce() { return Queue::main()->runQueuedMainBlocks(); }
}  // namespace detail

Queue::Queue(Kind kind, std::string label, QueuePriority priority)
    : kind_(kind), label_(std::move(label)), priority_(priority) {}

QueueRef Queue::main() {
  // Allocated and not freed, so the queue stays usable while static objects are destroyed at exit.
  static QueueRef* q = new QueueRef(std::make_shared<Queue>(Kind::Main, "pf.main-thread", QueuePriority::High));
  return *q;
}

QueueRef Queue::global(QueuePriority priority) {
  static QueueRef* qs = [] {
    auto* a = new QueueRef[4];
    const char* names[4] = {"pf.global.high", "pf.global.default", "pf.global.low", "pf.global.background"};
    for (int i = 0; i < 4; ++i) a[i] = std::make_shared<Queue>(Kind::Global, names[i], static_cast<QueuePriority>(i));
    return a;
  }();
  // Out-of-range values are clamped: 7 gives the background queue and -1 the high one.
  return qs[std::clamp(static_cast<int>(priority), 0, 3)];
}

QueueRef Queue::makeSerial(std::string label, QueuePriority priority) {
  return std::make_shared<Queue>(Kind::Serial, std::move(label), priority);
}

QueueRef Queue::makeConcurrent(std::string label, QueuePriority priority) {
  return std::make_shared<Queue>(Kind::Concurrent, std::move(label), priority);
}

// An exception that escapes a block ends the process here; the wrapper made by syncImpl() catches
// its own first.
void Queue::runItem(Block& block) {
  QueueScope scope(this);
  try {
    block();
  } catch (const std::exception& e) {
    abortOnQueueMisuse("uncaught exception in a block of queue \"" + label_ + "\": " + e.what());
  } catch (...) {
    abortOnQueueMisuse("uncaught exception in a block of queue \"" + label_ + "\"");
  }
}

void Queue::async(Block block) { enqueue(std::move(block), false); }
void Queue::barrierAsync(Block block) { enqueue(std::move(block), true); }

void Queue::enqueue(Block block, bool barrier) {
  if (!block) return;
  int lane = static_cast<int>(priority_);
  auto self = shared_from_this();
  switch (kind_) {
    case Kind::Main: {
      {
        MutexLock g(m_);
        // The barrier flag is dropped, since main queue blocks run one at a time anyway.
        items_.push_back({std::move(block), false});
      }
      RunLoop::main().wakeUp();
      return;
    }
    case Kind::Global: {
      // Global blocks bypass items_, so pendingCount() does not include them.
      detail::poolSubmit(lane, [self, b = std::move(block)]() mutable { self->runItem(b); });
      return;
    }
    case Kind::Serial: {
      MutexLock g(m_);
      items_.push_back({std::move(block), false});
      // At most one drain task exists at a time, which is what keeps the blocks in order and
      // apart.
      if (!scheduled_) {
        scheduled_ = true;
        detail::poolSubmit(lane, [self] { self->drainSerial(); });
      }
      return;
    }
    case Kind::Concurrent: {
      MutexLock g(m_);
      items_.push_back({std::move(block), barrier});
      pumpConcurrentLocked();
      return;
    }
  }
}

// Runs up to kSerialBatch blocks per pool task: 70 queued blocks take turns of 32, 32 and 6.
// scheduled_ stays true between turns, so enqueue() does not start a second drain.
void Queue::drainSerial() {
  for (int i = 0; i < kSerialBatch; ++i) {
    Block b;
    {
      MutexLock g(m_);
      if (items_.empty()) {
        // Cleared under the lock that found the queue empty, so a block added next sees false and
        // submits a new drain.
        scheduled_ = false;
        return;
      }
      b = std::move(items_.front().block);
      items_.pop_front();
    }
    runItem(b);
  }
  // Let other work at this priority run before the next batch.
  auto self = shared_from_this();
  detail::poolSubmit(static_cast<int>(priority_), [self] { self->drainSerial(); });
}

// Starts blocks from the front until a barrier has to wait. With A, B, barrier X and C queued, A
// and B start and X stays at the front; the last of A and B to finish pumps again and starts X
// alone, and the end of X starts C.
void Queue::pumpConcurrentLocked() {
  int lane = static_cast<int>(priority_);
  auto self = shared_from_this();
  while (!items_.empty() && !barrierRunning_) {
    Item item = std::move(items_.front());
    if (item.barrier) {
      if (running_ > 0) {
        // The item was moved out above, so it must go back to keep its place.
        items_.front() = std::move(item);
        return;
      }
      items_.pop_front();
      barrierRunning_ = true;
      detail::poolSubmit(lane, [self, b = std::move(item.block)]() mutable {
        self->runItem(b);
        // Destroys what the block captured before the lock is taken, so a destructor that uses
        // this queue does not run under m_.
        b = nullptr;
        MutexLock g(self->m_);
        self->barrierRunning_ = false;
        self->pumpConcurrentLocked();
      });
      return;
    }
    items_.pop_front();
    ++running_;
    detail::poolSubmit(lane, [self, b = std::move(item.block)]() mutable {
      self->runItem(b);
      b = nullptr;
      MutexLock g(self->m_);
      --self->running_;
      self->pumpConcurrentLocked();
    });
  }
}

size_t Queue::runQueuedMainBlocks() {
  if (!isMainThread()) abortOnQueueMisuse("the main queue runs on the main thread only");
  size_t n;
  {
    MutexLock g(m_);
    // Only blocks present now are run, so a block that queues itself again waits for the next call
    // and cannot hold up the run loop.
    n = items_.size();
  }
  size_t ran = 0;
  for (; ran < n; ++ran) {
    Block b;
    {
      MutexLock g(m_);
      // A block may itself drain the main queue, leaving fewer than n.
      if (items_.empty()) break;
      b = std::move(items_.front().block);
      items_.pop_front();
    }
    runItem(b);
  }
  return ran;
}

void Queue::sync(Block block) { syncImpl(std::move(block), false); }
void Queue::barrierSync(Block block) { syncImpl(std::move(block), true); }

void Queue::syncImpl(Block block, bool barrier) {
  if (!block) return;
  if (kind_ == Kind::Main && isMainThread()) {
    abortOnQueueMisuse("dispatch sync onto the main queue from the main thread can never finish");
  }
  // The stack includes the queues of waiting callers, so a sync from A to B and back to A is
  // caught. A plain sync onto a concurrent queue is let through, since its blocks may overlap.
  if ((kind_ == Kind::Serial || kind_ == Kind::Main || (kind_ == Kind::Concurrent && barrier)) && isCurrent()) {
    abortOnQueueMisuse("dispatch sync onto queue \"" + label_ + "\" from a block of that queue can never finish");
  }
  if (detail::processExiting()) {
    // The pool no longer takes work while the process exits.
    runItem(block);
    return;
  }
  struct State {
    Mutex m;
    CondVar cv;
    bool done PF_GUARDED_BY(m) = false;
    std::exception_ptr error;  // set before done, read after it
  };
  // Shared because the wrapper may still be releasing the mutex when the caller wakes and returns.
  auto state = std::make_shared<State>();
  // The caller's queues stay owned while it waits: the block runs on their behalf.
  std::vector<const Queue*> callerQueues = tQueueStack;
  enqueue(
      [state, &block, callerQueues] {
        std::vector<const Queue*> saved = tQueueStack;
        // Inserted in front, so the queue running the block stays innermost for currentLabel().
        tQueueStack.insert(tQueueStack.begin(), callerQueues.begin(), callerQueues.end());
        try {
          block();
        } catch (...) {
          // Caught here so that runItem() does not abort; the waiting caller rethrows it.
          state->error = std::current_exception();
        }
        tQueueStack = std::move(saved);
        MutexLock g(state->m);
        state->done = true;
        state->cv.notify_all();
      },
      barrier);
  {
    // Marks the wait as blocking, so the pool can grow when the caller is one of its workers.
    detail::BlockingRegion blocking;
    MutexLock lk(state->m);
    state->cv.wait(lk, [&]() PF_REQUIRES(state->m) { return state->done; });
  }
  if (state->error) std::rethrow_exception(state->error);
}

void Queue::after(double delaySeconds, Block block) {
  afterDate(Clock::now() + std::max(0.0, delaySeconds), std::move(block));
}

void Queue::afterDate(double date, Block block) {
  if (!block) return;
  detail::scheduleDispatchAfter(shared_from_this(), date, std::move(block));
}

bool Queue::isCurrent() const {
  // Holds for the main thread even when it is not inside a block.
  if (kind_ == Kind::Main && isMainThread()) return true;
  return std::find(tQueueStack.begin(), tQueueStack.end(), this) != tQueueStack.end();
}

std::string Queue::currentLabel() { return tQueueStack.empty() ? std::string() : tQueueStack.back()->label(); }

size_t Queue::pendingCount() const {
  MutexLock g(m_);
  return items_.size();
}

size_t drainMainQueue() {
  if (!isMainThread()) abortOnQueueMisuse("drainMainQueue runs on the main thread only");
  size_t total = 0;
  // Repeats until a pass runs nothing: three blocks, one of which queues a fourth, give passes of
  // 3, 1 and 0 and a total of 4.
  for (size_t n; (n = detail::drainMainQueueOnce()) > 0;) total += n;
  return total;
}

}  // namespace pf
