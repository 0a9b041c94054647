#pragma once

#include "platform/dispatch/Queue.h"

namespace pf::detail {

// Queues `block` on `queue` once the platform clock reaches `date`. Under
// real time a scheduler thread does it; under virtual time Clock::advance
// does it, in order of date (then of scheduling).
void scheduleDispatchAfter(QueueRef queue, double date, Block block);

}  // namespace pf::detail
