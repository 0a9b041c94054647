#pragma once

#include <functional>

#include "platform/base/Export.h"

// The worker threads behind every queue but the main one (internal).
//
// Work waits in four lanes (high, default, low, background); a free worker
// takes the oldest item of the highest non-empty lane. The pool keeps a base
// number of workers and grows past it when workers block:
//  - the blocking primitives of the platform (Semaphore, Condition, Group
//    waits, dispatchSync) wrap their wait in a BlockingRegion; when a worker
//    blocks while work is waiting and no worker is free, a worker is added at
//    once;
//  - a monitor thread watches the lanes while work is waiting: when the oldest
//    item has waited longer than a few milliseconds and no worker is free
//    (workers blocked in anything else, or simply busy), it adds a worker.
// Workers above the base number leave after some idle seconds. The pool is
// never destroyed (threads are detached, its state is leaked) and stops
// taking new work once the process has begun to exit.
namespace pf::detail {

void poolSubmit(int lane, std::function<void()> work);  // lane 0 = high .. 3 = background

// Marks the current thread as blocked for the lifetime of the object when it
// is a pool worker (nothing otherwise).
class BlockingRegion {
 public:
  BlockingRegion();
  ~BlockingRegion();
  BlockingRegion(const BlockingRegion&) = delete;
  BlockingRegion& operator=(const BlockingRegion&) = delete;

 private:
  bool active_;
};

// Diagnostics for tests.
struct PoolStats {
  int base;  // workers kept without growth
  int threads;
  int idle;
  int blocked;
  int queued;
};
PF_EXPORT PoolStats poolStats();
bool isPoolWorker();
// Real seconds the idle main run loop waits for posted work before it moves
// virtual time on: longer while pool workers are busy or work is queued.
double virtualIdleGrace();
// Whether the process has begun to exit (atexit ran).
bool processExiting();

}  // namespace pf::detail
