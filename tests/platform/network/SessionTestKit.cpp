/*
 * Gathers what a session reports about a task and hands it to the test as one TaskOutcome, through
 * a delegate and waitFor or through a completion handler and fetch. The delegate's runtime class
 * maps protocol methods to lambdas that record under the delegate's mutex and then call the test's
 * hook or give a default answer. Completion fulfils a promise that waitFor blocks on. That promise
 * works once, so a delegate serves one task and one waitFor call.
 */
#include "SessionTestKit.h"

#include <sstream>
#include <thread>

#include "platform/runtime/ClassBuilder.h"

namespace lwtest {

namespace {
namespace sd = pf::msg::NSURLSessionDelegate;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;
using D = SessionDelegate;

std::string threadName() {
  std::ostringstream out;
  out << std::this_thread::get_id();
  return out.str();
}
}  // namespace

// A response that is not an HTTP one gives 0, which no server sends as a status.
std::int64_t TaskOutcome::status() const {
  auto* http = pf::objectAs<pf::HTTPURLResponse>(response.get());
  return http ? http->statusCode : 0;
}

pf::Class* SessionDelegate::runtimeClass() {
  // A function-local static, so the class is built on first use and only once, however many
  // delegates are made.
  static pf::Class* cls =
      pf::ClassBuilder("LWTestSessionDelegate")
          .native<SessionDelegate>()
          .protocol(pf::urlSessionDataDelegateProtocol())
          .method(td::didReceiveChallenge,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& challenge,
                     pf::ChallengeCompletion handler) {
                    auto space = pf::msg::NSURLAuthenticationChallenge::protectionSpace(challenge);
                    {
                      std::lock_guard<std::mutex> lock(self->mutex);
                      self->challengeMethods.push_back(pf::msg::NSURLProtectionSpace::authenticationMethod(space));
                      self->challengeThreads.push_back(threadName());
                    }
                    // The lock has been released by now: a hook may block for long or take this
                    // mutex itself, which is not recursive. A hook that is set takes over the
                    // handler, and the load waits until it is called.
                    if (self->onChallenge) {
                      self->onChallenge(challenge, std::move(handler));
                    } else {
                      handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
                    }
                  })
          .method(td::willPerformHTTPRedirection,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response, const pf::Id& request,
                     pf::RequestCompletion handler) {
                    {
                      std::lock_guard<std::mutex> lock(self->mutex);
                      auto url = pf::msg::NSURLRequest::URL(request);
                      // A redirect without a URL is logged as an empty string, so the list still
                      // has one entry for each redirect.
                      self->redirects.push_back(url ? url->absoluteString() : "");
                    }
                    if (self->onRedirect) {
                      self->onRedirect(response, request, std::move(handler));
                    } else {
                      // Handing back the proposed request unchanged follows the redirect.
                      handler(request);
                    }
                  })
          .method(td::needNewBodyStream,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, pf::StreamCompletion handler) {
                    if (self->onNeedBodyStream) {
                      self->onNeedBodyStream(std::move(handler));
                    } else {
                      handler(nullptr);
                    }
                  })
          .method(td::didSendBodyData,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, std::int64_t, std::int64_t total, std::int64_t) {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    // The total is already a running sum over the upload, so it is assigned and
                    // not added.
                    self->bytesSent = total;
                  })
          .method(dd::didReceiveResponse,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response,
                     pf::ResponseCompletion handler) {
                    {
                      std::lock_guard<std::mutex> lock(self->mutex);
                      self->response = response;
                    }
                    // Called outside the lock, since allowing the load may lead to further
                    // callbacks that need the mutex.
                    handler(pf::NSURLSessionResponseAllow);
                  })
          .method(dd::didReceiveData,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& data) {
                    auto* bytes = pf::objectAs<pf::Data>(data.get());
                    {
                      std::lock_guard<std::mutex> lock(self->mutex);
                      // The body can arrive in several pieces, so each one is appended in the
                      // order of delivery.
                      if (bytes) self->body.append(bytes->bytes().asStringView());
                    }
                    if (self->onData) self->onData();
                  })
          .method(td::didCompleteWithError,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id& task, const std::optional<pf::Error>& error) {
                    TaskOutcome outcome;
                    {
                      std::lock_guard<std::mutex> lock(self->mutex);
                      outcome.body = self->body;
                      // Read from the task and not from the recorded field, so the outcome does
                      // not depend on didReceiveResponse having been called.
                      outcome.response = pf::msg::NSURLSessionTask::response(task);
                      outcome.error = error;
                    }
                    // Fulfilled after the lock is released, so the woken test can take the mutex
                    // at once. A second completion on the same delegate would throw here.
                    self->done.set_value(std::move(outcome));
                  })
          .method(sd::didBecomeInvalidWithError,
                  [](D* self, pf::Sel, const pf::Id&, const std::optional<pf::Error>&) {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->invalidated = true;
                  })
          .build();
  return cls;
}

TaskOutcome waitFor(SessionDelegate& delegate, std::chrono::seconds limit) {
  auto future = delegate.done.get_future();
  if (future.wait_for(limit) != std::future_status::ready) {
    TaskOutcome timedOut;
    // The harness's own error domain tells a wait that ran out from a load that failed with a URL
    // error such as NSURLErrorTimedOut.
    timedOut.error = pf::Error("LWTest", 1);
    return timedOut;
  }
  return future.get();
}

TaskOutcome fetch(const pf::Id& session, const pf::Id& request) {
  // Shared with the completion handler, which may still run after fetch has given up at 30 seconds
  // and must then find a live promise to set.
  auto done = std::make_shared<std::promise<TaskOutcome>>();
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequestCompletion(
      session, request, [done](const pf::Id& data, const pf::Id& response, const std::optional<pf::Error>& error) {
        TaskOutcome outcome;
        if (auto* bytes = pf::objectAs<pf::Data>(data.get())) outcome.body = std::string(bytes->bytes().asStringView());
        outcome.response = response;
        outcome.error = error;
        done->set_value(std::move(outcome));
      });
  // A new task is suspended, so without this call the wait below would run its full length.
  pf::msg::NSURLSessionTask::resume(task);
  auto future = done->get_future();
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    TaskOutcome timedOut;
    timedOut.error = pf::Error("LWTest", 1);
    return timedOut;
  }
  return future.get();
}

// Takes only text that URL::parse accepts, as the result is dereferenced directly.
pf::Id requestFor(const std::string& url) { return pf::MutableURLRequest::with(*pf::URL::parse(url)); }

// The leaf is issued by ca, so ca must stay declared before leaf in the struct: members are
// initialised in the order of declaration, not in the order of this list.
TestPKI::TestPKI()
    : ca(CertificateFactory::authority("Lanternway Test CA")), leaf(CertificateFactory::server(ca, "127.0.0.1")) {}

}  // namespace lwtest
