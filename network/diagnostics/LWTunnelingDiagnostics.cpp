/*
 * Runs one diagnostic request through a URL session of its own and reports each step to a handler,
 * together with the run's ID. The factory posts the start result and then launches the request;
 * from there the session's delegate callbacks drive the run. Completion posts the finishing
 * result, which makes the run ask the manager to end it, and then releases the session. The
 * session reference is guarded by a mutex, and an atomic flag keeps the end request from being
 * sent twice.
 */
#include "network/diagnostics/LWTunnelingDiagnostics.h"

#include "network/diagnostics/LWTunnelingDiagnosticResult.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/URLSessionTask.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;
using D = LWTunnelingDiagnostics;
}  // namespace

struct LWTunnelingDiagnosticsAccess {
  // Has to come before the first result is posted and before the start: posting reads the handler
  // and the ID, and starting dereferences the URL.
  static void setUp(D* run, std::int64_t runID, const pf::URL& url, D::Handler handler) {
    run->runID_ = runID;
    run->url_ = url;
    run->handler_ = std::move(handler);
  }
  static void start(D* run) { run->start(); }
  // A session holds its delegate strongly until it is invalidated, so without this step run and
  // session would keep each other alive. The reference is swapped out under the lock and the
  // message sent after it is released; a second call finds null and does nothing.
  static void finished(D* run) {
    pf::Id session;
    {
      pf::MutexLock lock(run->mutex_);
      session.swap(run->session_);
    }
    if (session) pf::msg::NSURLSession::finishTasksAndInvalidate(session);
  }
};

std::shared_ptr<LWTunnelingDiagnostics> LWTunnelingDiagnostics::newRunWithID(std::int64_t runID, const pf::URL& url,
                                                                             Handler handler) {
  // Only alloc is sent, because this class's plain init answers null; the set-up below takes its
  // place.
  auto run = pf::objectAs<D>(pf::msg::NSObject::alloc(runtimeClass()));
  if (!run) return nullptr;
  LWTunnelingDiagnosticsAccess::setUp(run.get(), runID, url, std::move(handler));
  // Posted before the start so that the handler sees it ahead of anything the session reports.
  run->postResult(LWTunnelingDiagnosticCodeRunStarted, true,
                  pf::format("Diagnostic run started. Requesting %@", url.absoluteString()));
  run->start();
  return run;
}

void LWTunnelingDiagnostics::start() {
  auto request = pf::MutableURLRequest::with(*url_);
  // An answer from the local cache would tell nothing about the network path being diagnosed.
  pf::msg::NSMutableURLRequest::setCachePolicy(request, pf::NSURLRequestReloadIgnoringLocalCacheData);
  pf::msg::NSMutableURLRequest::setTimeoutInterval(request, 60);
  // The field carries the run's ID in decimal, so run 7 sends "7"; the cast gives "%li" the long
  // it expects.
  pf::msg::NSMutableURLRequest::addValueForHTTPHeaderField(request, pf::format("%li", static_cast<long>(runID_)),
                                                           kLWTunnelingDiagnosticURLHeader);
  auto configuration = pf::URLSessionConfiguration::makeEphemeral();
  // Cookies from the session's store are kept off the request.
  configuration->shouldSetCookies = false;
  // Through the class factory, so that the SDK's protocol classes see it.
  pf::Id session = pf::msg::NSURLSession::sessionWithConfigurationDelegate(pf::URLSession::runtimeClass(),
                                                                           configuration, pf::retain(this), nullptr);
  if (!session) return;
  {
    // The session is stored before the task is resumed, since the completion callback can come on
    // another thread and has to find it there to invalidate it.
    pf::MutexLock lock(mutex_);
    session_ = session;
  }
  pf::Id task = pf::msg::NSURLSession::dataTaskWithRequest(session, request);
  if (task) pf::msg::NSURLSessionTask::resume(task);
}

void LWTunnelingDiagnostics::postResult(std::uint64_t code, bool successful, const std::string& text) {
  pf::Id result = LWTunnelingDiagnosticResult::make(code, successful, pf::Clock::now(), text);
  // The handler gets the finishing result first; only then is the manager asked to end the run.
  if (handler_) handler_(result, runID_);
  if (code == LWTunnelingDiagnosticCodeRunFinished) setReadyToFinish(true);
}

void LWTunnelingDiagnostics::setReadyToFinish(bool ready) {
  // The exchange lets only the first caller through, so the manager hears of the end once however
  // often this is called; false has no effect.
  if (!ready || readyToFinish_.exchange(true)) return;
  dgm::endRunID(LWTunnelingDiagnosticsManager::runtimeClass(), runID_);
}

void LWTunnelingDiagnostics::end() {
  // A null result marks the end of the run rather than a step, so a handler has to be ready for
  // it.
  if (handler_) handler_(nullptr, runID_);
}

pf::Class* LWTunnelingDiagnostics::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWTunnelingDiagnostics")
          .native<D>()
          .protocol(pf::urlSessionDelegateProtocol())
          .protocol(pf::urlSessionTaskDelegateProtocol())
          .protocol(pf::urlSessionDataDelegateProtocol())
          .method(pf::msg::NSObject::init, [](D*, pf::Sel) -> pf::Id { return nullptr; })
          .method(td::willPerformHTTPRedirection,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id&, const pf::Id& request,
                     pf::RequestCompletion handler) {
                    // The new URL is only reported; handing the request back unchanged lets the
                    // session follow the redirect, while null would stop it.
                    auto url = pf::msg::NSURLRequest::URL(request);
                    self->postResult(LWTunnelingDiagnosticCodeRedirect, true,
                                     pf::format("Redirected by server to new URL %@",
                                                url ? url->absoluteString() : std::string("(null)")));
                    handler(request);
                  })
          .method(dd::didReceiveResponse,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response,
                     pf::ResponseCompletion handler) {
                    // Statuses below 400 count as successful: 204 does, 404 does not.
                    auto status = static_cast<int>(pf::msg::NSHTTPURLResponse::statusCode(response));
                    self->postResult(LWTunnelingDiagnosticCodeHTTPStatus, status < 400,
                                     pf::format("Received HTTP status code %i", status));
                    // The task waits for this answer; without it no body data and no normal
                    // completion would follow.
                    handler(pf::NSURLSessionResponseAllow);
                  })
          .method(dd::didReceiveData,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& data) {
                    // This is the length of one chunk, not a total, so a long body can post
                    // several of these results.
                    auto length = static_cast<unsigned long>(pf::msg::NSData::length(data));
                    self->postResult(LWTunnelingDiagnosticCodeData, true,
                                     pf::format("Received %lu bytes of data", length));
                  })
          .method(dd::willCacheResponse, [](D*, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id&,
                                            pf::CachedResponseCompletion handler) { handler(nullptr); })
          .method(td::didCompleteWithError,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const std::optional<pf::Error>& error) {
                    // Ending the run and releasing the session can both drop references to this
                    // object, which is still needed for the last call below.
                    pf::Id keep = pf::retain(self);
                    if (error) {
                      self->postResult(LWTunnelingDiagnosticCodeRunFinished, false,
                                       pf::format("Session completed with error: %@", error->description()));
                    } else {
                      // No error means only that the transfer completed: a 404 also ends here,
                      // after its status was posted as unsuccessful.
                      self->postResult(LWTunnelingDiagnosticCodeRunFinished, true, "Session completed normally");
                    }
                    LWTunnelingDiagnosticsAccess::finished(self);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWTunnelingDiagnostics", &LWTunnelingDiagnostics::runtimeClass);
