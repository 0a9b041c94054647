#pragma once

#include <functional>

namespace pf::detail {

// Runs WORK on a thread of the loading system's transfer threads: an idle one
// when there is one (the one still awake after its last transfer first), else
// a new one. Each transfer blocks its thread for the whole exchange, so there
// is no cap; a thread idle for a few seconds ends.
void runOnTransferThread(std::function<void()> work);

}  // namespace pf::detail
