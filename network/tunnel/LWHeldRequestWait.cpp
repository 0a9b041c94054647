/*
 * Parks a request on a worker until the engine can take it, then resumes, drops or fails it. The
 * calling thread only logs and queues the work. The worker looks at readiness under the
 * condition's lock, waits if it has to, and settles the result in a fixed order: a stopped load
 * first, then a released one, and the timeout error last.
 */
#include "network/tunnel/LWHeldRequestWait.h"

#include "base/LWLog.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/detail/LWNetworkEngine.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/network/URLProtocol.h"
#include "platform/network/URLRequest.h"

namespace {
namespace cl = pf::msg::NSURLProtocolClient;
}  // namespace

pf::Error lwHeldRequestTimeoutError() {
  // The reason text is both the lookup key and the fallback value, so a bundle without a
  // translation, or no bundle at all, still yields readable text.
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  const std::string reason =
      bundle ? pf::msg::NSBundle::localizedStringForKey(bundle, kLWHeldRequestTimeoutReason,
                                                        std::string(kLWHeldRequestTimeoutReason), std::nullopt)
             : std::string(kLWHeldRequestTimeoutReason);
  return pf::Error(pf::kNSURLErrorDomain, pf::NSURLErrorTimedOut,
                   pf::PlistDictionary{{"NSLocalizedFailureReason", pf::Plist(reason)}});
}

void lwWaitForReadiness(LWHeldRequest held, std::function<void()> released) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Blocking the network request on thread: %@, request: %@", held.caller,
                      pf::Queue::currentLabel(), lwnet::maskedRequest(held.request));
  pf::Queue::global(pf::QueuePriority::Default)->async([held = std::move(held), released = std::move(released)] {
    // The deadline is taken before the wait is announced, so a clock that
    // moves once the waiter is known to wait always counts against it.
    const double t = pf::msg::NSURLRequest::timeoutInterval(held.request) - 0.1;
    // A timeout of 60 gives t = 59.9 and a deadline that far ahead; a timeout of 0 gives t = -0.1,
    // and the deadline is then not used.
    const double deadline = pf::Clock::now() + t;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Waiting for Lanternway library to be ready.", held.caller);
    // One condition object, fetched once: a stop that drops the engine's
    // condition cannot leave this one locked.
    std::shared_ptr<pf::Condition> condition = lwnet::readyCondition(lwnet::engine());
    bool ok = false;
    if (condition) {
      // Readiness is tested and the wait begun under one lock, so a signaller that takes this lock
      // cannot slip in between the test and the wait.
      condition->lock();
      if (lwnet::engineIsReady(lwnet::engine())) {
        ok = true;
      } else {
        if (t > 0) {
          ok = condition->waitUntilDate(deadline);
        } else {
          LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request has no timeoutInterval", held.caller);
          condition->wait();
          ok = true;
        }
      }
      condition->unlock();
    }
    // This comes before the test of ok, because a wait woken by a stop also leaves ok true. A null
    // flag counts as not stopped.
    if (held.stopped && held.stopped->load()) {
      // The app cancelled the load meanwhile: nothing goes out, nobody is told.
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) The request was stopped while it waited; dropping it.", held.caller);
      return;
    }
    if (ok) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Resumed processing the URL request after Lanternway became ready.",
                          held.caller);
      released();
      return;
    }
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request timed out earlier than tunneling config was received.",
                        held.caller);
    auto* protocol = pf::objectAs<pf::URLProtocol>(held.protocol).get();
    // The client is told on this worker, not on the thread that started the load.
    if (protocol) cl::didFailWithError(protocol->client, held.protocol, lwHeldRequestTimeoutError());
  });
}
