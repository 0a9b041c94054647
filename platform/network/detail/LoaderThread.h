#pragma once

#include <functional>
#include <memory>

namespace pf {
class RunLoop;
}

namespace pf::detail {

// The loading system's loader thread: one thread of the process running its
// run loop for ever, where protocol instances start and stop loading (and may
// schedule their own run-loop work).
std::shared_ptr<RunLoop> loaderRunLoop();
void performOnLoader(std::function<void()> block);

}  // namespace pf::detail
