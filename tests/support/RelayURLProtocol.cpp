/*
 * Builds URL protocol classes at run time whose instances load a request again through a private
 * session and pass that session's events back to their own client. A class accepts a request that
 * lacks its mark, startLoading marks a copy and resumes a task for it, and the delegate forwards
 * what the task reports until stopLoading cancels the session. The chain and the log are shared by
 * the relay classes, each behind its own mutex. The chain has to be set before loading starts,
 * because a session gets it when it is made.
 */
#include "tests/support/RelayURLProtocol.h"

#include <map>
#include <sstream>
#include <thread>

#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/runtime/Boxed.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace lwtest {

namespace {
namespace up = pf::msg::NSURLProtocol;
namespace cl = pf::msg::NSURLProtocolClient;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;

std::mutex gChainMutex;
// Set only around the client's challenge call, so it is true just for code that runs synchronously
// within that call; work handed to another thread reads false there.
thread_local bool tInRelayHop = false;
std::vector<pf::Class*> gChain;

// The class name is part of the key, so a relay class recognizes only its own mark: a request
// marked by "A" carries "ADidProcessRequest" and a class "B" still accepts it.
std::string markKey(const pf::Class* cls) { return pf::classGetName(cls) + "DidProcessRequest"; }

class Relay : public pf::URLProtocol {
 public:
  std::mutex mutex;
  // Guarded by mutex, since startLoading stores it and stopLoading takes it away.
  pf::Id session;
};

// The private session's delegate; holds its protocol weakly, as the SDK's
// placeholder does, so the session never keeps the protocol alive.
class RelayDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  pf::WeakId protocol;
  std::shared_ptr<Relay> live() const { return pf::objectAs<Relay>(protocol.lock()); }
};

pf::Class* RelayDelegate::runtimeClass() {
  using D = RelayDelegate;
  static pf::Class* cls =
      pf::ClassBuilder("LWTestRelayDelegate")
          .native<RelayDelegate>()
          .method(dd::didReceiveResponse,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response,
                     pf::ResponseCompletion handler) {
                    if (auto p = self->live())
                      cl::didReceiveResponse(p->client, p, response, pf::NSURLCacheStorageNotAllowed);
                    // Runs even when the protocol is gone, because the task waits for this answer
                    // before it goes on.
                    handler(pf::NSURLSessionResponseAllow);
                  })
          .method(dd::didReceiveData,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& data) {
                    if (auto p = self->live()) cl::didLoadData(p->client, p, data);
                  })
          .method(td::didCompleteWithError,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const std::optional<pf::Error>& error) {
                    auto p = self->live();
                    if (!p) return;
                    if (error) {
                      cl::didFailWithError(p->client, p, *error);
                    } else {
                      cl::didFinishLoading(p->client, p);
                    }
                  })
          .method(td::willPerformHTTPRedirection,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& response, const pf::Id& request,
                     pf::RequestCompletion handler) {
                    if (auto p = self->live()) {
                      auto next = pf::mutableCopyOf(request);
                      // A mark left on the new request would make canInitWithRequest refuse it,
                      // and the redirect's target would load past this relay.
                      up::removePropertyForKey(pf::URLProtocol::runtimeClass(), markKey(p->isa()), next);
                      cl::wasRedirectedToRequest(p->client, p, next, response);
                    }
                    // Null keeps the private session from following the redirect itself; the
                    // client was just told of it and decides.
                    handler(nullptr);
                  })
          .method(td::didReceiveChallenge,
                  [](D* self, pf::Sel, const pf::Id&, const pf::Id&, const pf::Id& challenge,
                     pf::ChallengeCompletion handler) {
                    auto p = self->live();
                    // With no client left to answer, the challenge is cancelled instead of staying
                    // open.
                    if (!p) return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
                    {
                      std::ostringstream thread;
                      thread << std::this_thread::get_id();
                      // The enclosing block releases the log before the client is called, so
                      // client code may lock the log itself.
                      std::lock_guard<std::mutex> lock(relayLog().mutex);
                      relayLog().relayThreads.push_back(thread.str());
                    }
                    // The sender carries the session's handler, so an answer given to the copied
                    // challenge goes back to the private session.
                    auto sender = pf::URLChallengeBlockSender::make(handler);
                    pf::Id copy = pf::msg::NSURLAuthenticationChallenge::initWithAuthenticationChallenge(
                        pf::msg::NSObject::alloc(pf::URLAuthenticationChallenge::runtimeClass()), challenge, sender);
                    tInRelayHop = true;
                    cl::didReceiveAuthenticationChallenge(p->client, p, copy);
                    tInRelayHop = false;
                  })
          .build();
  return cls;
}

bool isHTTP(const pf::Id& request) {
  auto url = pf::msg::NSURLRequest::URL(request);
  // A request without a URL yields an empty scheme and is refused; "HTTPS" is lowered first and
  // accepted.
  std::string scheme = pf::lowercased(url ? url->scheme().value_or("") : "");
  return scheme == "http" || scheme == "https";
}

pf::Class* build(const std::string& name) {
  using P = Relay;
  return pf::ClassBuilder(name, pf::URLProtocol::runtimeClass())
      .native<Relay>()
      .method(up::canInitWithRequest,
              [](pf::Class* c, pf::Sel, const pf::Id& request) {
                // Refusals return before the log is touched, so accepted gains one entry per
                // accepting call, even when the same request is asked about twice.
                if (!isHTTP(request) || up::propertyForKey(c, markKey(c), request)) return false;
                std::lock_guard<std::mutex> lock(relayLog().mutex);
                relayLog().accepted.push_back(pf::classGetName(c));
                return true;
              })
      .method(up::canonicalRequestForRequest, [](pf::Class*, pf::Sel, const pf::Id& request) { return request; })
      .method(up::startLoading,
              [](P* self, pf::Sel) {
                auto request = pf::mutableCopyOf(self->request);
                // Must come before the task is made: if the chain holds this same class, an
                // unmarked copy would be accepted again and start session after session.
                up::setProperty(pf::URLProtocol::runtimeClass(), std::make_shared<pf::Boxed<bool>>(true),
                                markKey(self->isa()), request);
                auto config = pf::URLSessionConfiguration::makeEphemeral();
                {
                  std::lock_guard<std::mutex> lock(gChainMutex);
                  // An empty chain leaves the ephemeral configuration's own protocol classes in
                  // place.
                  if (!gChain.empty()) config->protocolClasses = gChain;
                }
                auto delegate = pf::make<RelayDelegate>();
                delegate->protocol = pf::retain(self);
                auto session = pf::URLSession::make(config, delegate, nullptr);
                {
                  std::lock_guard<std::mutex> lock(relayLog().mutex);
                  relayLog().sessions.push_back(pf::classGetName(self->isa()));
                }
                {
                  // Stored before the task is resumed, so a stopLoading that follows the first
                  // events finds a session to cancel.
                  std::lock_guard<std::mutex> lock(self->mutex);
                  self->session = session;
                }
                pf::msg::NSURLSessionTask::resume(pf::msg::NSURLSession::dataTaskWithRequest(session, request));
              })
      .method(up::stopLoading,
              [](P* self, pf::Sel) {
                pf::Id session;
                {
                  std::lock_guard<std::mutex> lock(self->mutex);
                  // The swap empties the field under the lock, so one caller alone gets the
                  // session, and the cancelling below runs with the lock released.
                  session.swap(self->session);
                }
                pf::msg::NSURLSession::invalidateAndCancel(session);
              })
      .build();
}
}  // namespace

bool insideRelayHop() { return tInRelayHop; }

RelayLog& relayLog() {
  static RelayLog log;
  return log;
}

void resetRelayLog() {
  std::lock_guard<std::mutex> lock(relayLog().mutex);
  relayLog().accepted.clear();
  relayLog().sessions.clear();
  relayLog().relayThreads.clear();
}

pf::Class* relayProtocolClass(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, pf::Class*> made;
  std::lock_guard<std::mutex> lock(mutex);
  // A new name inserts a null entry that the next line fills through the reference; the lock is
  // held throughout, so two threads cannot build the same class twice.
  auto& cls = made[name];
  if (!cls) cls = build(name);
  return cls;
}

void setRelayChain(std::vector<pf::Class*> chain) {
  std::lock_guard<std::mutex> lock(gChainMutex);
  gChain = std::move(chain);
}

}  // namespace lwtest
