#pragma once

// The wait of a request taken before the engine is ready (the tunnel and
// Client TLS protocols share it): on a worker of the default-priority global
// queue, on the engine's readiness condition, for the request's timeout less
// 0.1 seconds (no deadline when that is not positive). Readiness and stop
// both release it; a missing condition or a passed deadline fails it with
// NSURLErrorDomain -1001. A load stopped meanwhile hears nothing either way.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

inline constexpr const char* kLWHeldRequestTimeoutReason =
    "Request timed out earlier than tunneling config was received.";

struct LW_EXPORT LWHeldRequest {
  pf::Id protocol;                             // the waiting load (kept alive while it waits)
  pf::Id request;                              // the app's request
  std::string caller;                          // the waiting operation, for log lines
  std::shared_ptr<std::atomic<bool>> stopped;  // set by the load's stopLoading
};

// Returns at once; RELEASED runs on the worker unless the load was stopped.
// A failed wait tells the load's client itself.
LW_EXPORT void lwWaitForReadiness(LWHeldRequest held, std::function<void()> released);

// The -1001 error of a held request that was not released.
LW_EXPORT pf::Error lwHeldRequestTimeoutError();
