#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"

// Dispatch queues: the main queue, four global concurrent queues by priority,
// and named serial and concurrent queues, all but the main queue running on
// one worker pool that grows when its workers block (see
// detail/WorkerPool.h). A queue object stays alive while blocks are queued on
// it.
namespace pf {

enum class QueuePriority { High = 0, Default = 1, Low = 2, Background = 3 };

using Block = std::function<void()>;
class Queue;
using QueueRef = std::shared_ptr<Queue>;

class PF_EXPORT Queue : public std::enable_shared_from_this<Queue> {
 public:
  enum class Kind { Main, Global, Serial, Concurrent };

  // The main queue: its blocks run on the main thread, one at a time, when
  // the main run loop turns in a common mode, when drainMainQueue() runs or
  // when the virtual clock is advanced on the main thread.
  static QueueRef main();
  // The global concurrent queue of a priority ("pf.global.high", ...).
  static QueueRef global(QueuePriority priority = QueuePriority::Default);
  static QueueRef makeSerial(std::string label, QueuePriority priority = QueuePriority::Default);
  static QueueRef makeConcurrent(std::string label, QueuePriority priority = QueuePriority::Default);

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  QueuePriority priority() const { return priority_; }

  void async(Block block);
  // Runs `block` on the queue and waits for it; an exception it throws is
  // rethrown here. Like the OS, a sync onto a serial queue from a block of
  // that same queue, or onto the main queue from the main thread, can never
  // finish: both are detected and end the process with a message (the OS
  // deadlocks or traps) rather than running the block inline.
  void sync(Block block);
  // On a concurrent queue made with makeConcurrent: waits for the blocks
  // queued before it, runs alone, and holds back those queued after it. On
  // other queues the same as async/sync.
  void barrierAsync(Block block);
  void barrierSync(Block block);
  // Queues `block` once the platform clock reaches now + delaySeconds
  // (virtual time included).
  void after(double delaySeconds, Block block);
  void afterDate(double date, Block block);

  // Whether the calling thread is running a block of this queue (or a block
  // it runs synchronously on behalf of one).
  bool isCurrent() const;
  // Label of the innermost queue whose block the calling thread runs; empty
  // when none (for the main thread outside a block: empty as well).
  static std::string currentLabel();

  // Test support: blocks waiting on the main queue (not yet started).
  size_t pendingCount() const;

  Queue(Kind kind, std::string label, QueuePriority priority);

  // Internal: runs the main queue's blocks queued at this moment.
  size_t runQueuedMainBlocks();

 private:
  struct Item {
    Block block;
    bool barrier;
  };
  void enqueue(Block block, bool barrier);
  void syncImpl(Block block, bool barrier);
  void drainSerial();
  void pumpConcurrentLocked() PF_REQUIRES(m_);
  void runItem(Block& block);

  const Kind kind_;
  const std::string label_;
  const QueuePriority priority_;
  mutable Mutex m_;
  std::deque<Item> items_ PF_GUARDED_BY(m_);
  bool scheduled_ PF_GUARDED_BY(m_) = false;       // serial: a drain is queued on the pool
  int running_ PF_GUARDED_BY(m_) = 0;              // concurrent: blocks running
  bool barrierRunning_ PF_GUARDED_BY(m_) = false;  // concurrent: a barrier block is running
};

// Free-function spellings.
inline QueueRef mainQueue() { return Queue::main(); }
inline QueueRef globalQueue(QueuePriority p = QueuePriority::Default) { return Queue::global(p); }
inline void dispatchAsync(const QueueRef& q, Block b) { q->async(std::move(b)); }
inline void dispatchSync(const QueueRef& q, Block b) { q->sync(std::move(b)); }
inline void dispatchBarrierAsync(const QueueRef& q, Block b) { q->barrierAsync(std::move(b)); }
inline void dispatchBarrierSync(const QueueRef& q, Block b) { q->barrierSync(std::move(b)); }
inline void dispatchAfter(const QueueRef& q, double delaySeconds, Block b) { q->after(delaySeconds, std::move(b)); }

// Runs the main queue on the main thread until it is empty, blocks queued
// while it runs included. Returns how many blocks ran. Main thread only.
PF_EXPORT size_t drainMainQueue();

// Turns the main run loop (default mode) until `condition` holds. Under
// virtual time, when the loop has nothing to do, it waits a moment of real
// time for other threads (2 ms while pool workers are busy, 0.2 ms otherwise)
// and then advances the virtual clock to the next timer or
// dispatchAfter date, but never more than `maxVirtualSeconds` past the start.
// Under real time it runs at most `maxVirtualSeconds`. Gives up after
// `realTimeoutSeconds` of real time either way. Returns condition().
// Main thread only.
PF_EXPORT bool runMainLoopUntil(const std::function<bool()>& condition, double maxVirtualSeconds = 3600,
                                double realTimeoutSeconds = 10);

}  // namespace pf
