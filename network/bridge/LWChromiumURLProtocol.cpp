/*
 * Lets an external HTTP stack, found at run time by class name, serve requests of the platform's
 * URL loading system. A request is first accepted or refused; startLoading then opens an outside
 * connection with the protocol object as its delegate, and the delegate callbacks pass redirects,
 * responses, data and errors to the protocol client. The on/off flag is shared by the whole class,
 * while each object holds its own request, client and connection. Without the external stack no
 * request is accepted, and the calls that set its log level, cache, cookies or policy do nothing.
 */
#include "network/bridge/LWChromiumURLProtocol.h"

#include <atomic>

#include "base/LWLog.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWResponsePolicy.h"
#include "network/detail/LWHeaderMasking.h"
#include "platform/dispatch/MainThread.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/Runtime.h"
#include "policy/LWCertTools.h"

// Declared here by hand, as its definition stands in the policy source; the two signatures must be
// kept the same.
void lwSetupChromiumPolicy(const pf::Bytes& serialized);

namespace {

namespace cp = lw::msg::LWChromiumURLProtocol;
namespace qv = lw::msg::QVURLConnection;
namespace qd = lw::msg::QVURLConnectionDelegate;
namespace up = pf::msg::NSURLProtocol;
namespace cl = pf::msg::NSURLProtocolClient;
namespace rq = pf::msg::NSURLRequest;
namespace rs = pf::msg::NSHTTPURLResponse;
namespace ch = pf::msg::NSURLAuthenticationChallenge;
namespace ps = pf::msg::NSURLProtectionSpace;
using ChromiumProtocol = LWChromiumURLProtocol;

// Starts off, so no request is taken until the bridge is enabled. It is atomic because requests
// may be examined off the main thread while another thread flips the flag.
std::atomic<bool> bChromiumEnable{false};

// Looked up by name at each use, so there is no link-time tie to the external stack. Null means
// the stack is absent, and each caller has to test for it.
pf::Class* outsideConnection() { return pf::lookUpClass("QVURLConnection"); }

// Builds the method name for log lines, with "+" for a class method and "-" for an instance
// method: "startLoading" gives "-[LWChromiumURLProtocol startLoading]".
std::string chromiumMethodName(const char* selector, bool classSide = false) {
  return std::string(classSide ? "+" : "-") + "[LWChromiumURLProtocol " + selector + "]";
}

// The external stack has the last word on a request; when it is absent the answer is no.
bool stackTakes(const pf::Id& request) {
  pf::Class* connection = outsideConnection();
  return connection && qv::canHandleRequest(connection, request);
}

// Off the main thread: waits until the engine is ready or has stopped.
void waitForReadiness() {
  pf::Id engine = lwnet::engine();
  // The usual case once the engine is up: return without touching the lock.
  if (lwnet::engineIsReady(engine)) return;
  // An engine with no condition gives nothing to wait on, so the request goes on at once.
  std::shared_ptr<pf::Condition> condition = lwnet::readyCondition(engine);
  if (!condition) return;
  condition->lock();
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Waiting for Lanternway library to be ready.",
                      chromiumMethodName("canInitWithRequest:", true));
  for (;;) {
    // The engine is fetched anew in each round, because the one seen before the wait may have
    // stopped meanwhile. A missing condition ends the wait just as readiness does, or a stopped
    // engine would hold the request here.
    pf::Id current = lwnet::engine();
    if (!lwnet::readyCondition(current) || lwnet::engineIsReady(current)) break;
    // The state is tested again after every return from here, since a condition can wake a thread
    // without the awaited change.
    condition->wait();
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Resumed processing the URL request after Lanternway became ready.",
                      chromiumMethodName("canInitWithRequest:", true));
  condition->unlock();
}

bool chromiumCanInit(const pf::Id& request) {
  // Read once, so the logged value and the decision below agree even if the flag changes in
  // between.
  const bool enabled = bChromiumEnable;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request URL: %@\nRequest header fields: %@\nbChromiumEnable=%d",
                      chromiumMethodName("canInitWithRequest:", true), lwnet::maskedURL(rq::URL(request)),
                      lwnet::maskedHeaderFields(rq::allHTTPHeaderFields(request)), enabled ? 1 : 0);
  // Comes before the wait, so a disabled bridge does not hold up requests it will refuse anyway.
  if (!enabled) return false;
  // The main thread is not made to wait, as that would freeze it until the engine is up. There the
  // external stack is asked at once, whatever state the engine is in.
  if (!pf::isMainThread()) waitForReadiness();
  return stackTakes(request);
}

void startChromiumLoading(ChromiumProtocol* self) {
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@", chromiumMethodName("startLoading"),
                      lwnet::maskedRequest(self->request));
  // The change of cache policy goes into a copy; self->request stays as it was received, and the
  // callbacks go on using it for logs, errors and credentials.
  auto copy = pf::mutableCopyOf(self->request);
  // With caching off, the request is told to ignore locally cached data and load from the source.
  if (!lwnet::useCachingForURLRequests())
    pf::msg::NSMutableURLRequest::setCachePolicy(copy, pf::NSURLRequestReloadIgnoringLocalCacheData);
  pf::Class* cls = outsideConnection();
  // A request is accepted only while the class can be found, so this covers a class that is gone
  // by the time loading starts. The client is told of the failure, or it would wait for a load
  // that never began.
  if (!cls) {
    cl::didFailWithError(self->client, pf::retain(self),
                         pf::urlError(pf::NSURLErrorUnsupportedURL, rq::URL(copy), "unsupported URL"));
    return;
  }
  // This object becomes the connection's delegate, so what the connection reports arrives in the
  // callbacks added below.
  pf::Id connection = qv::initWithRequest(pf::msg::NSObject::alloc(cls), copy, pf::retain(self), true);
  cp::setConnection(self, connection);
}

void chromiumDidReceiveResponse(ChromiumProtocol* self, const pf::Id& response) {
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Received response from %@\nResponse header fields: %@",
                      chromiumMethodName("qvconnection:didReceiveResponse:"), lwnet::maskedRequest(self->request),
                      lwnet::maskedHeaderFields(rs::allHeaderFields(response)));
  // Status 503 is reported as a load failure, with an error built from the request, and the
  // response itself is not passed on. Other status codes, such as 404, reach the client as
  // ordinary responses.
  if (rs::statusCode(response) == 503) {
    pf::Error error = lwnet::serviceUnavailableError(self->request);
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Failed with error: %@",
                        chromiumMethodName("qvconnection:didReceiveResponse:"), error.description());
    cl::didFailWithError(self->client, pf::retain(self), error);
    return;
  }
  cl::didReceiveResponse(self->client, pf::retain(self), response, lwnet::storagePolicyFor(self->request, response));
}

// Answers a client certificate challenge from the app's own credentials where it can and leaves
// the rest to the protocol client. Each challenge must take exactly one of the two ways, hence the
// return after the credential is used.
void willSendRequestForChallenge(ChromiumProtocol* self, const pf::Id& challenge) {
  pf::Id space = ch::protectionSpace(challenge);
  // Without a protection space the method is empty, which does not match the client certificate
  // method, so the challenge goes to the client.
  const std::string method = space ? ps::authenticationMethod(space) : std::string();
  const std::int64_t failures = ch::previousFailureCount(challenge);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Auth method: %@, Previous Failure Count: %zd",
                      chromiumMethodName("qvconnection:willSendRequestForAuthenticationChallenge:"), method, failures);
  // The stored certificate is offered once. A first challenge has failure count 0 and may be
  // answered here; if the server rejects the certificate, the next one has count 1 and goes to the
  // client, which avoids offering the same credential over and over.
  if (failures == 0 && method == pf::kNSURLAuthenticationMethodClientCertificate) {
    // The lookup goes by the URL of the request this object was made for. Finding nothing is no
    // error: control falls through to the client.
    if (auto found = LWCertTools::sharedInstance().credentialForURLRequest(rq::URL(self->request))) {
      std::vector<pf::Id> certificates(found->certificates.begin(), found->certificates.end());
      pf::Id credential = pf::msg::NSURLCredential::credentialWithIdentity(
          pf::URLCredential::runtimeClass(), found->identity, certificates, pf::NSURLCredentialPersistenceForSession);
      pf::msg::NSURLAuthenticationChallengeSender::useCredential(ch::sender(challenge), credential, challenge);
      return;
    }
  }
  cl::didReceiveAuthenticationChallenge(self->client, pf::retain(self), challenge);
}

// Adds the methods the external connection calls on its delegate. Most log the event and hand it
// to the protocol client, with this object named as the sender.
void addConnectionCallbacks(pf::ClassBuilder& builder) {
  builder
      .method(
          qd::willSendRequest,
          [](ChromiumProtocol* self, pf::Sel, const pf::Id&, const pf::Id& request, const pf::Id& redirect) -> pf::Id {
            LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Redirect request received. Request: %@, Redirect Response: %@",
                                chromiumMethodName("qvconnection:willSendRequest:redirectResponse:"),
                                lwnet::maskedRequest(request),
                                redirect ? pf::msg::NSObject::description(redirect) : std::string("(null)"));
            // A null redirect response means no redirect took place, so the request goes back
            // unchanged and the connection carries on with it.
            if (!redirect) return request;
            cl::wasRedirectedToRequest(self->client, pf::retain(self), request, redirect);
            // The loading system restarts with the new request; the
            // outside stack must not fetch it as well.
            return nullptr;
          })
      .method(qd::didReceiveResponse, [](ChromiumProtocol* self, pf::Sel, const pf::Id&,
                                         const pf::Id& response) { chromiumDidReceiveResponse(self, response); })
      .method(qd::didReceiveData,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id&, const pf::Id& data) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Received data",
                                    chromiumMethodName("qvconnection:didReceiveData:"));
                cl::didLoadData(self->client, pf::retain(self), data);
              })
      .method(qd::didFailWithError,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id&, const pf::Error& error) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Failed with error: %@",
                                    chromiumMethodName("qvconnection:didFailWithError:"), error.description());
                cl::didFailWithError(self->client, pf::retain(self), error);
              })
      .method(qd::didFinishLoading,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id&) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Finished loading",
                                    chromiumMethodName("qvconnectionDidFinishLoading:"));
                cl::didFinishLoading(self->client, pf::retain(self));
              })
      .method(qd::canAuthenticateAgainstProtectionSpace,
              [](ChromiumProtocol*, pf::Sel, const pf::Id&, const pf::Id& space) {
                LWLog::lwLogAtLevel(LWLogLevelVerbose,
                                    "(%s) Auth Method: %@\nHost: %@, Port: %zd\nIs Proxy: %d Proxy Type: %@",
                                    chromiumMethodName("qvconnection:canAuthenticateAgainstProtectionSpace:"),
                                    ps::authenticationMethod(space), ps::host(space), ps::port(space),
                                    ps::isProxy(space) ? 1 : 0, ps::proxyType(space).value_or("(null)"));
                return true;
              })
      .method(qd::shouldUseCredentialStorage, [](ChromiumProtocol*, pf::Sel, const pf::Id&) { return false; })
      .method(qd::willSendRequestForAuthenticationChallenge,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id&, const pf::Id& challenge) {
                willSendRequestForChallenge(self, challenge);
              })
      .method(qd::didSendBodyData,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id&, std::int64_t written, std::int64_t total,
                 std::int64_t expected) {
                LWLog::lwLogAtLevel(
                    LWLogLevelVerbose,
                    "(%s) Bytes written: %zd, Total bytes written: %zd, Total bytes expected to write: %zd",
                    chromiumMethodName("qvconnection:didSendBodyData:totalBytesWritten:totalBytesExpectedToWrite:"),
                    written, total, expected);
                // The protocol client has no call for upload progress, so the counts are sent by
                // way of the request they belong to.
                lwnet::tellUploadProgress(self->request, written, total, expected);
              })
      .method(qd::needNewBodyStream,
              [](ChromiumProtocol* self, pf::Sel, const pf::Id& connection, const pf::Id&) -> pf::Id {
                LWLog::lwLogAtLevel(
                    LWLogLevelWarning, "(%s) needNewBodyStream should not get called: Request: %@ for connection: %@",
                    chromiumMethodName("qvconnection:needNewBodyStream:"), lwnet::maskedRequest(self->request),
                    connection ? pf::msg::NSObject::description(connection) : std::string("(null)"));
                // Null means no replacement stream is offered, since this object keeps no means of
                // producing the body a second time.
                return nullptr;
              });
}

}  // namespace

// Describes the delegate methods to the runtime so that the bridge class can adopt them. The
// protocol is built on the first call, and the same pointer is returned from then on.
pf::Protocol* qvURLConnectionDelegateProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("QVURLConnectionDelegate")
                                      .adopt("NSObject")
                                      .method(qd::willSendRequestForAuthenticationChallenge, false)
                                      .method(qd::shouldUseCredentialStorage, false)
                                      .method(qd::didFailWithError, false)
                                      .method(qd::didReceiveResponse, false)
                                      .method(qd::didReceiveData, false)
                                      .method(qd::didSendBodyData, false)
                                      .method(qd::didFinishLoading, false)
                                      .method(qd::willSendRequest, false)
                                      .method(qd::needNewBodyStream, false)
                                      .method(qd::willCacheResponse, false)
                                      .build();
  return protocol;
}

// Builds the runtime class on the first call and returns that one afterwards. The static local
// matters: C++ runs its initializer once even when several threads arrive together, so the class
// is not built twice under one name.
pf::Class* LWChromiumURLProtocol::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWChromiumURLProtocol", pf::URLProtocol::runtimeClass());
    builder.native<LWChromiumURLProtocol>()
        .protocol(qvURLConnectionDelegateProtocol())
        .method(cp::isEnabled, [](pf::Class*, pf::Sel) { return bChromiumEnable.load(); })
        .method(cp::setEnable, [](pf::Class*, pf::Sel, bool on) { bChromiumEnable = on; })
        .method(cp::setLogLevel,
                [](pf::Class*, pf::Sel, std::int64_t level) {
                  if (pf::Class* c = outsideConnection()) qv::setLogLevel(c, level);
                })
        .method(cp::clearCookies,
                [](pf::Class*, pf::Sel) {
                  if (pf::Class* c = outsideConnection()) qv::clearCookies(c);
                })
        .method(cp::enableCache,
                [](pf::Class*, pf::Sel, bool on) {
                  if (pf::Class* c = outsideConnection()) qv::enableCache(c, on);
                })
        .method(cp::setupPolicy, [](pf::Class*, pf::Sel, const pf::Bytes& policy) { lwSetupChromiumPolicy(policy); })
        .method(up::canInitWithRequest,
                [](pf::Class*, pf::Sel, const pf::Id& request) { return chromiumCanInit(request); })
        .method(up::canonicalRequestForRequest,
                [](pf::Class*, pf::Sel, const pf::Id& request) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request: %@, URL: %@",
                                      chromiumMethodName("canonicalRequestForRequest:", true),
                                      lwnet::maskedRequest(request), lwnet::maskedURL(rq::URL(request)));
                  // The request is already in the form the bridge wants, so it serves as its own
                  // canonical form.
                  return request;
                })
        .method(up::initWithRequest,
                [](ChromiumProtocol* self, pf::Sel, const pf::Id& request, const pf::Id& cached,
                   const pf::Id& client) -> pf::Id {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@",
                                      chromiumMethodName("initWithRequest:cachedResponse:client:"),
                                      lwnet::maskedRequest(request));
                  // A body stream is only noted in the log; the request is handed on unchanged.
                  if (rq::HTTPBodyStream(request))
                    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) URL request uses http body stream",
                                        chromiumMethodName("initWithRequest:cachedResponse:client:"));
                  // The call goes to the base class's own initializer; sending the same message to
                  // self would come straight back here.
                  return up::initWithRequest.sendSuper(pf::URLProtocol::runtimeClass(), self, request, cached, client);
                })
        .method(up::startLoading, [](ChromiumProtocol* self, pf::Sel) { startChromiumLoading(self); })
        .method(up::stopLoading,
                [](ChromiumProtocol* self, pf::Sel) {
                  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Stopped Loading", chromiumMethodName("stopLoading"));
                  // The connection is cancelled while it is still held, and the field is cleared
                  // after that, so this object does not keep a cancelled connection.
                  pf::Id connection = cp::connection(self);
                  qv::cancel(connection);
                  cp::setConnection(self, nullptr);
                })
        .method(cp::connection, [](ChromiumProtocol* self, pf::Sel) { return self->connection; })
        .method(cp::setConnection,
                [](ChromiumProtocol* self, pf::Sel, const pf::Id& connection) { self->connection = connection; });
    // The callbacks must be added before build(), which turns the collected methods into the
    // finished class.
    addConnectionCallbacks(builder);
    return builder.build();
  }();
  return cls;
}

// Ties the class name to the function that builds the class, which matters because the networking
// code finds protocol classes by name.
PF_REGISTER_CLASS("LWChromiumURLProtocol", &LWChromiumURLProtocol::runtimeClass);
