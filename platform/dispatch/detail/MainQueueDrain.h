#pragma once

#include <cstddef>

namespace pf::detail {

// Runs the blocks queued on the main queue at this moment (not those queued
// while they run). Main thread only. Returns how many ran.
size_t drainMainQueueOnce();

// Wakes every run loop of the process (virtual clock steps).
void wakeAllRunLoops();

}  // namespace pf::detail
