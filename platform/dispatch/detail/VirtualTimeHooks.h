#pragma once

// How the clock reaches the run loops and the dispatchAfter scheduler when
// virtual time moves (internal to platform/dispatch).
namespace pf::detail {

// Earliest date at which something the current thread can run falls due:
// dispatchAfter blocks and, on the main thread, timers of the main run loop
// in its active mode. kForever when there is none.
double nextVirtualDeadline();

// Runs what fell due at the current clock date: queues due dispatchAfter
// blocks, wakes run loops and timed waits, and on the main thread fires due
// main-run-loop timers and drains the main queue.
void runDueWork();

// dispatchAfter scheduler side.
double nextDispatchAfterDate();
void fireDueDispatchAfters();
void wakeDispatchAfterScheduler();

}  // namespace pf::detail
