#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"

// Delayed performs (as performSelector:withObject:afterDelay: and
// cancelPreviousPerformRequestsWithTarget:), in a form the object runtime
// wraps with selectors: a request is keyed by an opaque target token, an
// optional selector name and an optional argument.
//
// As on the OS, a request runs on the run loop of the thread that made it,
// and a cancel reaches only the requests of the calling thread's run loop.
namespace pf {

struct PF_EXPORT PerformRequest {
  const void* target = nullptr;
  std::string selector;
  std::shared_ptr<void> argument;
};

// Runs `fn` after `delay` seconds on the current thread's run loop in `modes`.
// Returns the timer behind it (invalidating it cancels the request too).
PF_EXPORT std::shared_ptr<Timer> performAfterDelay(const void* target, double delay, Block fn,
                                                   std::string selector = {}, std::shared_ptr<void> argument = {},
                                                   const std::vector<std::string>& modes = {kDefaultRunLoopMode});

// Cancels every pending request of `target` made on this thread.
PF_EXPORT void cancelPreviousPerformRequests(const void* target);
// Cancels the pending requests of `target` with this selector whose argument
// `argumentMatches` accepts (every argument when it is empty).
PF_EXPORT void cancelPreviousPerformRequests(
    const void* target, const std::string& selector,
    const std::function<bool(const std::shared_ptr<void>&)>& argumentMatches = {});

// Pending requests of this thread (diagnostics and tests).
PF_EXPORT std::vector<PerformRequest> pendingPerformRequests();

// Runs `fn` on the main thread through the main queue. With waitUntilDone on
// the main thread it runs at once (as the OS does); from another thread it
// waits until the main thread ran it.
PF_EXPORT void performOnMainThread(Block fn, bool waitUntilDone = false);

// Runs `fn` in a later turn of `loop` in one of `modes` (as
// performSelector:onThread:): at once when waitUntilDone is set and the caller
// is that loop's thread; otherwise queued, and with waitUntilDone the caller
// waits until the loop ran it (a loop that never turns never runs it).
PF_EXPORT void performOnRunLoop(const std::shared_ptr<RunLoop>& loop, Block fn, bool waitUntilDone = false,
                                std::vector<std::string> modes = {kCommonModes});

}  // namespace pf
