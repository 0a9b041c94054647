/*
 * Carries an app's HTTP load through the gateway when a tunnelling rule covers it, while the app
 * goes on seeing its own URL in responses and errors. canInitTunneled claims a request,
 * startLoading holds it while nothing can decide yet, didReceiveTunnelingConfiguration judges it
 * again, and doStartLoading sends either the gateway request or the app's own. The session
 * callbacks for redirects and challenges then branch on the untunneled flag set on the way. The
 * configuration and the request sent are kept per load under the state mutex, and the request must
 * be stored before the load starts because challenges read it.
 */
#include "network/tunnel/LWTunnelingURLProtocol.h"

#include <utility>

#include "base/LWLog.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWSharedCookies.h"
#include "network/diagnostics/LWDNSLookup.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/protocol/detail/LWHTTPURLProtocolParts.h"
#include "network/tunnel/LWHeldRequestWait.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/Runtime.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

namespace tp = lw::msg::LWTunnelingURLProtocol;
namespace tn = lw::msg::LWTunnelingConfig_LWNetworking;
namespace hp = lw::msg::LWHTTPURLProtocol;
namespace up = pf::msg::NSURLProtocol;
namespace cl = pf::msg::NSURLProtocolClient;
namespace rq = pf::msg::NSURLRequest;
namespace rs = pf::msg::NSHTTPURLResponse;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;
namespace ch = pf::msg::NSURLAuthenticationChallenge;
namespace ps = pf::msg::NSURLProtectionSpace;
using TunnelProtocol = LWTunnelingURLProtocol;

// Serves as both lookup key and fallback text in localizedTunnelText, so a changed wording no
// longer finds its existing translations.
constexpr const char* kBlockedDescription = "App tunnel is blocked.";

// The class named in the sendSuper calls. Instance methods pass it as it is; canInitTunneled
// passes its isa, because a class method is looked up on the metaclass.
pf::Class* superclass() { return LWHTTPURLProtocol::runtimeClass(); }

std::string tunnelClassMethodName(const char* selector) {
  return std::string("+[LWTunnelingURLProtocol ") + selector + "]";
}

// The text is its own key and its own default, so a missing translation or a missing main bundle
// both give the untranslated text, not an empty one.
std::string localizedTunnelText(const char* text) {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  return bundle ? pf::msg::NSBundle::localizedStringForKey(bundle, text, std::string(text), std::nullopt)
                : std::string(text);
}

// Null is an ordinary answer here, logged at verbose level; callers test for it before they send
// the configuration anything.
pf::Id appTunnelingConfig() {
  pf::Id config = lwnet::tunnelingConfig(lwnet::engine());
  if (!config)
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) No tunneling configuration exists for this app",
                        tunnelClassMethodName("appTunnelingConfig"));
  return config;
}

pf::Id cachedAppTunnelingConfig() {
  pf::Id config = lwnet::cachedTunnelingConfig(lwnet::engine());
  if (!config)
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) No cached tunneling configuration exists for this app",
                        tunnelClassMethodName("cachedAppTunnelingConfig"));
  return config;
}

// Needs both a cached configuration and an app in the background. Without an application object
// the answer is false, so the cached configuration is not used then.
bool isUsingCachedAppTunnelingConfig() {
  if (!cachedAppTunnelingConfig()) return false;
  pf::Id application = pf::msg::UIApplication::sharedApplication(pf::Application::runtimeClass());
  return application && pf::msg::UIApplication::applicationState(application) ==
                            static_cast<std::int64_t>(pf::ApplicationState::Background);
}

// True when the engine is not ready and the cached configuration may not stand in. For example,
// before readiness an app in the foreground is blocked even with a cached configuration, while the
// same app in the background is not; once the engine is ready the answer is false in both.
bool shouldBlockRequests() {
  if (lwnet::engineIsReady(lwnet::engine())) return false;
  return !isUsingCachedAppTunnelingConfig();
}

// The configuration that decides: the engine's; before readiness in the
// background, the cached one (the engine holds none yet, and deciding with
// none would send covered traffic around the gateway).
pf::Id decidingConfig() {
  // The test mirrors shouldBlockRequests: whenever that lets a request pass before readiness, the
  // cached configuration is the one that decides. Change the two together, or requests would be
  // let through with no rules to judge them.
  if (!lwnet::engineIsReady(lwnet::engine()) && isUsingCachedAppTunnelingConfig()) return cachedAppTunnelingConfig();
  return appTunnelingConfig();
}

// Runs from the cheapest general refusals to the rules. The order matters: the exemptions come
// before the blocking test, so a request they cover is refused here at once and not held until the
// engine is ready.
bool canInitTunneled(pf::Class* c, const pf::Id& request) {
  if (!up::canInitWithRequest.sendSuper(superclass()->isa(), c, request)) return false;
  auto url = rq::URL(request);
  pf::Id engine = lwnet::engine();
  // The comparison is made on the absolute URL. Without an engine it is skipped and the request
  // goes on to the tests below.
  if (engine && lw::msg::Lanternway_impl::isGlobalHTTPProxyURL(
                    engine, url ? std::optional(url->absoluteString()) : std::nullopt)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug,
                        "LWTunnelURLProtocol will not route request for URL %@. This matches the Global HTTP URL "
                        "provided by server.",
                        lwnet::maskedURL(url));
    return false;
  }
  if (!url || !url->host()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) URL has no host. Not attempting to tunnel.",
                        tunnelClassMethodName("canInitWithRequest:"));
    return false;
  }
  // Claimed without knowing whether a rule covers it, since returning false would let it load
  // directly. startLoading holds the request, and didReceiveTunnelingConfiguration asks this
  // method again once the engine can answer; a request no rule covers is then sent untunneled.
  if (shouldBlockRequests()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Will block request: %@", tunnelClassMethodName("canInitWithRequest:"),
                        lwnet::maskedRequest(request));
    return true;
  }
  // With no configuration there are no rules, so the request is left to load as it would without
  // the tunnel.
  pf::Id config = decidingConfig();
  return config && tn::shouldTunnelRequest(config, request);
}

// Zero stands for no diagnostic run: doStartLoading, didComplete and didReceiveChallenge skip
// their diagnostic step on it, while tunnelDidReceiveResponse passes the value on untested.
std::int64_t runOf(TunnelProtocol* self) {
  return dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), self->request);
}

// Only tells the client. It does not stop a running task, so a caller that fails a load already
// under way must also stop it and answer the pending handler, as tunnelDidReceiveResponse does.
void failLoad(TunnelProtocol* self, const pf::Error& error) {
  cl::didFailWithError(self->client, pf::retain(self), error);
}

// The cookie store of the app's task when its load handles cookies, as the
// loading system decides for a load it makes itself: the configuration's
// switch and the request's own; null when the load sends and keeps none.
pf::Id appCookieStorage(TunnelProtocol* self) {
  // One answer governs both directions: doStartLoading takes the stored cookies from here, and the
  // didReceiveResponse method drops a direct load's response when this is null. Keeping both on
  // this function stops a load from sending cookies it would not store, or the reverse.
  pf::Id configuration = self->configuration();
  if (!configuration || !pf::msg::NSURLSessionConfiguration::HTTPShouldSetCookies(configuration) ||
      !rq::HTTPShouldHandleCookies(self->request))
    return nullptr;
  return pf::msg::NSURLSessionConfiguration::HTTPCookieStorage(configuration);
}

// Expects the untunneled flag to be settled, which didReceiveTunnelingConfiguration does just
// before. It builds the request to send, records it, then hands it to the inherited
// startLoadingRequest; on either failure nothing has been started, so telling the client is
// enough.
void doStartLoading(TunnelProtocol* self) {
  const std::string caller = lwnet::methodName(self, "doStartLoading");
  pf::Id tunnel;
  if (self->isUnTunneledRequest()) {
    // The private session's cookie store is its own: the app task's cookies
    // go with the request, as they would without the tunnel, and never over
    // a Cookie field the app set.
    tunnel = pf::mutableCopyOf(self->request);
    if (!rq::valueForHTTPHeaderField(self->request, "Cookie"))
      lwnet::addStoredCookies(appCookieStorage(self), tunnel, rq::URL(tunnel));
  } else {
    pf::Id config = self->tunnelingConfig();
    if (!config) {
      // Released by stop while still taken: there is no gateway to send it
      // to, and loading it directly would bypass the gateway.
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) No tunneling configuration for request: %@", caller,
                          lwnet::maskedRequest(self->request));
      return failLoad(self, lwHeldRequestTimeoutError());
    }
    std::optional<pf::Error> error;
    tunnel = tn::tollenRequestFromRequestError(config, self->request, lwnet::useCachingForURLRequests(), &error);
    // The error is optional even when no request comes back. The fallback then reports a bad URL
    // and names the app's URL, so the client is given a definite failure either way.
    if (!tunnel)
      return failLoad(self, error.value_or(pf::urlError(pf::NSURLErrorBadURL, rq::URL(self->request), "bad URL")));
  }
  // Stored before the load starts because didReceiveChallenge reads it to match a challenge with
  // the gateway request. A direct load stores its request here too.
  self->setTunnelRequest(tunnel);
  // Made only for a diagnostic run. The callback holds copies of the run and the host and no
  // reference to this object, so it may arrive after the load has ended. A request without a URL
  // or host is looked up as an empty name.
  if (std::int64_t run = runOf(self)) {
    auto url = rq::URL(tunnel);
    std::string host = url ? url->host().value_or("") : std::string();
    lw::msg::LWDNSLookup::lookUpHostname(
        LWDNSLookup::runtimeClass(), host, [run, host](const std::optional<std::string>& address) {
          dgm::postResultWithCode(
              LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeGatewayDNS, address.has_value(),
              pf::format("DNS resolution of the Tollen %@ %@", host, std::string(address ? "succeeded" : "failed")),
              run);
        });
  }
  hp::startLoadingRequest(self, tunnel);
}

// Called straight from startLoading when no wait is needed, otherwise when the wait ends, be it by
// readiness or by a stop. It therefore cannot assume that a configuration came and tests
// everything again.
void didReceiveTunnelingConfiguration(TunnelProtocol* self) {
  const std::string caller = lwnet::methodName(self, "didReceiveTunnelingConfiguration");
  // Sent to the object's own class, so a subclass's answer counts. A request claimed only because
  // everything was blocked may now be refused: if the engine became ready with no configuration,
  // the answer is false and the load goes direct. While requests are still blocked the answer
  // stays true for such a request, which is why the second branch is needed to catch that case.
  if (!up::canInitWithRequest(pf::objectGetClass(self), self->request)) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "(%s) Bypassing tunneling the request: %@", caller,
                        lwnet::maskedRequest(self->request));
    self->setIsUnTunneledRequest(true);
  } else if (shouldBlockRequests()) {
    // Released by stop while the engine still stands: no configuration came,
    // so there is no gateway request to make, and loading it directly would
    // bypass the gateway.
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request timed out earlier than tunneling config was received.", caller);
    // Returns without doStartLoading, so no request leaves the device for this load.
    return failLoad(self, lwHeldRequestTimeoutError());
  }
  tp::doStartLoading(self);
}

void startLoading(TunnelProtocol* self) {
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@", lwnet::methodName(self, "startLoading"),
                      lwnet::maskedRequest(self->request));
  // Each start begins as tunneled, and only didReceiveTunnelingConfiguration may change that for
  // this load.
  self->setIsUnTunneledRequest(false);
  if (!shouldBlockRequests()) return tp::didReceiveTunnelingConfiguration(self);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Blocking request: %@", lwnet::methodName(self, "startLoading"),
                      lwnet::maskedRequest(self->request));
  // The retained reference in the callback and in the wait's arguments keeps this object alive
  // until the wait ends, since the client may let go of it meanwhile. The stop flag goes along so
  // that stopLoading can release a held request early.
  pf::Id me = pf::retain(self);
  lwWaitForReadiness({me, self->request, lwnet::methodName(self, "waitForTunnelingConfigurationWithCompletionHandler:"),
                      self->stopFlag()},
                     [me] { tp::didReceiveTunnelingConfiguration(me); });
}

// Both signs are needed: status 403 and one of the two texts in the gateway's error header. A 403
// without that header is the app server's own refusal and reaches the app. Letter case is ignored,
// but the whole value must match: "forbidden: device is blocked" counts, while the same words with
// more text after them do not.
bool isBlocked(const pf::Id& response) {
  if (rs::statusCode(response) != 403) return false;
  auto code = rs::valueForHTTPHeaderField(response, kLWResponseErrorCodeHeader);
  return code && (pf::equalsIgnoringCase(*code, "FORBIDDEN: Drovelane is Blocked") ||
                  pf::equalsIgnoringCase(*code, "FORBIDDEN: Device is Blocked"));
}

// Gives the client a response that seems to come from the URL it asked for, with the status and
// header fields carried over. The protocol version is written as HTTP/1.1 whatever the connection
// used. Without a request URL the response is passed back as it came.
pf::Id underAppURL(TunnelProtocol* self, const pf::Id& response) {
  auto url = rq::URL(self->request);
  if (!url) return response;
  return rs::initWithURLStatusCode(pf::msg::NSObject::alloc(pf::HTTPURLResponse::runtimeClass()), *url,
                                   rs::statusCode(response), std::string("HTTP/1.1"), rs::allHeaderFields(response));
}

// The request a direct load's redirect leads to is a new one for the app:
// without this class's mark, so that the rules judge it afresh (a target a
// rule covers goes through the gateway), and without the cookies this load
// added, so that the store supplies the target's own, those the redirect set
// among them.
pf::Id untunneledFollowUp(TunnelProtocol* self, const pf::Id& proposed) {
  // The changes go to a copy, so the request the session proposed stays as it was.
  pf::Id next = pf::mutableCopyOf(proposed);
  // The mark's key is made from the object's actual class, so a subclass removes its own mark and
  // not this class's.
  up::removePropertyForKey(pf::URLProtocol::runtimeClass(), LWHTTPURLProtocol::markKey(pf::objectGetClass(self)), next);
  // Setting no value removes the field. When the app set its own Cookie field, doStartLoading
  // added none, so there is nothing of this load's to take out.
  if (!rq::valueForHTTPHeaderField(self->request, "Cookie"))
    pf::msg::NSMutableURLRequest::setValueForHTTPHeaderField(next, std::nullopt, "Cookie");
  return next;
}

// Three cases, tested in this order: no response, a direct load, a tunneled load. In each the
// completion handler is either called once here or moved to the superclass, never both, because
// the session waits for exactly one answer.
void tunnelWillRedirect(TunnelProtocol* self, const pf::Id& session, const pf::Id& task, const pf::Id& response,
                        const pf::Id& request, pf::RequestCompletion handler) {
  const std::string caller =
      lwnet::methodName(self, "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:");
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Redirect request received. Request: %@, Redirect Response: %@", caller,
                      lwnet::maskedRequest(request), response ? pf::msg::NSObject::description(response) : "(null)");
  if (!response) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose,
                        "(%s) Redirect is for canonicalization; passing the redirect through unmodified.", caller);
    return handler(request);
  }
  if (self->isUnTunneledRequest()) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose,
                        "(%s) Untunneled request; passing the redirect to the client and canceling the previous "
                        "connection.",
                        caller);
    hp::didReceiveResponse(self, response);  // the redirect's cookies, kept in the app's store first
    // The client is told before the load is stopped, and is given the follow-up as a new request;
    // this object does not load the target itself.
    cl::wasRedirectedToRequest(self->client, pf::retain(self), untunneledFollowUp(self, request),
                               lwnet::withoutMarker(response));
    up::stopLoading(self);
    // Cleared only now, because the didReceiveResponse method reads the flag to decide whether the
    // redirect's cookies may be kept. Clearing it earlier would store them even for an app that
    // has cookies switched off.
    self->setIsUnTunneledRequest(false);
    // No request means that the session does not follow the redirect. Passing one would load the
    // target twice, here and in the client's new load.
    return handler(nullptr);
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Handling a tunneled redirect.", caller);
  // Both halves of the redirect are put back into the app's terms before the superclass sees them:
  // the target through the configuration, for instance a relative one resolved on the app's host,
  // and the response through underAppURL.
  pf::Id next = tn::untunneledRequestForRedirectRequest(self->tunnelingConfig(), request, self->request);
  td::willPerformHTTPRedirection.sendSuper(superclass(), self, session, task, underAppURL(self, response), next,
                                           std::move(handler));
}

// Sorts a response into three: a 503, a refusal by the gateway, and everything else, which the
// client sees under its own URL. The run is looked up once for the first two.
void tunnelDidReceiveResponse(TunnelProtocol* self, const pf::Id& session, const pf::Id& task, const pf::Id& response,
                              pf::ResponseCompletion handler) {
  const std::string caller = lwnet::methodName(self, "URLSession:dataTask:didReceiveResponse:completionHandler:");
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Received response from %@\nResponse header fields: %@", caller,
                      lwnet::maskedURL(pf::msg::NSURLResponse::URL(response)),
                      lwnet::maskedHeaderFields(rs::allHeaderFields(response)));
  const std::int64_t run = runOf(self);
  // A 503 is recorded as a failed diagnostic but is no error for the load: the response goes to
  // the superclass as received, and the return keeps it from the tests below.
  if (rs::statusCode(response) == 503) {
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeHTTPStatus, false,
                            "Received HTTP status code 503", run);
    return dd::didReceiveResponse.sendSuper(superclass(), self, session, task, response, std::move(handler));
  }
  // The refusal is turned into a failure to connect, so the app does not take the gateway's 403
  // page for an answer of its own server. The test is sent by selector, so a subclass may override
  // it.
  if (tp::isDrovelaneBlocked(self, response)) {
    auto url = pf::msg::NSURLResponse::URL(response);
    pf::Error error(
        pf::kNSURLErrorDomain, pf::NSURLErrorCannotConnectToHost,
        pf::PlistDictionary{{pf::NSLocalizedDescriptionKey, pf::Plist(localizedTunnelText(kBlockedDescription))}});
    if (url) {
      error.userInfo().set(pf::kNSURLErrorFailingURLErrorKey, pf::Plist(url->absoluteString()));
      error.userInfo().set(pf::kNSURLErrorFailingURLStringErrorKey, pf::Plist(url->absoluteString()));
    }
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeHTTPStatus, false,
                            "Drovelane is blocked.", run);
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Cancelling request", caller);
    // The client hears the reason first, then the load stops, then the session gets its answer.
    // The handler must still be called after the stop, because a data task waits for it before it
    // goes on; cancel keeps the body from being delivered.
    failLoad(self, error);
    up::stopLoading(self);
    return handler(pf::NSURLSessionResponseCancel);
  }
  pf::Id shown = underAppURL(self, response);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Sending modified response to client: %@", caller,
                      pf::msg::NSObject::description(shown));
  dd::didReceiveResponse.sendSuper(superclass(), self, session, task, shown, std::move(handler));
}

// Success passes through unchanged. A failure is copied and given the app's URL, so that the error
// names what the app asked for and not the gateway; domain, code and the other entries stay.
void didComplete(TunnelProtocol* self, const pf::Id& session, const pf::Id& task,
                 const std::optional<pf::Error>& error) {
  if (!error) return td::didCompleteWithError.sendSuper(superclass(), self, session, task, error);
  pf::Error replaced = *error;
  auto url = rq::URL(self->request);
  // Without a request URL the failing-URL entries keep whatever the session put there.
  if (url) {
    replaced.userInfo().set(pf::kNSURLErrorFailingURLErrorKey, pf::Plist(url->absoluteString()));
    replaced.userInfo().set(pf::kNSURLErrorFailingURLStringErrorKey, pf::Plist(url->relativeString()));
  }
  if (std::int64_t run = runOf(self)) {
    // The reason is optional: a missing entry, or one that is not text, is posted as "(null)".
    const pf::Plist* reason = replaced.userInfo().find("NSLocalizedFailureReason");
    const std::string* reasonText = reason ? reason->asString() : nullptr;
    dgm::postResultWithCode(
        LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeCertificate, false,
        pf::format("Request URL:%@ Failed with Error: %@", url ? url->relativeString() : std::string("(null)"),
                   reasonText ? *reasonText : std::string("(null)")),
        run);
  }
  // The domain is tested together with the code because -1001 is also the time-out code of the URL
  // loading domain, and an ordinary time-out must not be logged as a configuration conflict. This
  // only logs; the error goes on to the client below.
  if (replaced.domain() == "kLWTLSValidationErrorDomain" && replaced.code() == -1001) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "Failing tunneling request. Application has conflicting                   configurations. It "
                        "has both TLS validation and tunneling enabled for %@.                   Please have admin "
                        "check the configurations.",
                        lwnet::maskedURL(url));
  }
  td::didCompleteWithError.sendSuper(superclass(), self, session, task, std::optional<pf::Error>(replaced));
}

// A challenge on a direct load concerns the app's own server and goes to the client untouched. On
// a tunneled load, trust and client certificate belong to the connection with the gateway and are
// settled here without asking the app; other methods are shown to the app as challenges of its own
// host.
void didReceiveChallenge(TunnelProtocol* self, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                         pf::ChallengeCompletion handler) {
  const std::string caller = lwnet::methodName(self, "URLSession:task:didReceiveChallenge:completionHandler:");
  pf::Id space = ch::protectionSpace(challenge);
  const std::string method = ps::authenticationMethod(space);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Auth Method: %@\nHost: %@, Port: %zd\nIs Proxy: %d Proxy Type: %@",
                      caller, method, ps::host(space), static_cast<long>(ps::port(space)),
                      static_cast<int>(ps::isProxy(space)), ps::proxyType(space).value_or("(null)"));
  if (self->isUnTunneledRequest()) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Untunneled request; passing the challenge to the client.", caller);
    return td::didReceiveChallenge.sendSuper(superclass(), self, session, task, challenge, std::move(handler));
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Auth method: %@, Previous Failure Count: %zd", caller, method,
                      static_cast<long>(ch::previousFailureCount(challenge)));
  pf::Id config = self->tunnelingConfig();
  pf::Id tunnel = self->tunnelRequest();
  if (method == pf::kNSURLAuthenticationMethodServerTrust ||
      method == pf::kNSURLAuthenticationMethodClientCertificate) {
    pf::Id credential = method == pf::kNSURLAuthenticationMethodServerTrust
                            ? tn::serverTrustCredentialForChallenge(config, challenge, tunnel, self->request)
                            : tn::clientCredentialForChallenge(config, challenge, tunnel, self->request);
    if (credential) return handler(pf::NSURLSessionAuthChallengeUseCredential, credential);
    // Cancelling, not default handling, is the answer to a missing credential: default handling
    // would let the system's own trust decide about a gateway that failed the pinned check.
    return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
  }
  // Only the protection space is replaced. The proposed credential, failure count, failure
  // response, error and sender are carried over, so the app can still tell a first challenge from
  // a repeated one and answer it.
  pf::Id original = pf::URLAuthenticationChallenge::make(
      tn::originalProtectionSpaceForChallenge(config, challenge, tunnel), ch::proposedCredential(challenge),
      ch::previousFailureCount(challenge), ch::failureResponse(challenge), ch::error(challenge), ch::sender(challenge));
  // A diagnostic run has nobody to enter a credential, so the challenge ends here. It is posted
  // with a true result, unlike the failures in the other callbacks.
  if (std::int64_t run = runOf(self)) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose,
                        "Aborting diagnostic because of auth challenge type unsupported by diagnostic.");
    dgm::postResultWithCode(
        LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeUnsupportedChallenge, true,
        pf::format("Server issued an auth challenge type that the diagnostic does not support. Aborting the diagnostic "
                   "and the auth challenge. Auth challenge type is %@",
                   method),
        run);
    return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
  }
  td::didReceiveChallenge.sendSuper(superclass(), self, session, task, original, std::move(handler));
}

}  // namespace

// The first configuration found is kept for the rest of the load, so a change in the engine midway
// cannot mix two sets of rules and gateways in one request. Null is not kept: a later call asks
// again. decidingConfig runs with the mutex held, so it must not call back into this object's
// guarded state.
pf::Id LWTunnelingURLProtocol::tunnelingConfig() {
  pf::MutexLock lock(stateMutex());
  if (!tunnelingConfig_) tunnelingConfig_ = decidingConfig();
  return tunnelingConfig_;
}

// Null until doStartLoading has stored a request. The reference is copied under the lock, so the
// caller's stays valid if another thread stores a new one.
pf::Id LWTunnelingURLProtocol::tunnelRequest() const {
  pf::MutexLock lock(stateMutex());
  return tunnelRequest_;
}

void LWTunnelingURLProtocol::setTunnelRequest(pf::Id request) {
  pf::MutexLock lock(stateMutex());
  tunnelRequest_ = std::move(request);
}

// Built on the first call and then shared; the language makes that initialisation run once even
// with several threads. Methods not listed here are inherited, and a listed one reaches the
// inherited version only where its body calls sendSuper.
pf::Class* LWTunnelingURLProtocol::runtimeClass() {
  static pf::Class* c =
      pf::ClassBuilder("LWTunnelingURLProtocol", LWHTTPURLProtocol::runtimeClass())
          .native<TunnelProtocol>()
          .method(tp::URLIsAllowed,
                  [](pf::Class*, pf::Sel, const std::optional<pf::URL>& url) {
                    // Asks the engine's configuration alone, without the cached one that
                    // decidingConfig may choose, so before readiness the answer can differ from
                    // that of canInitWithRequest.
                    pf::Id config = appTunnelingConfig();
                    return config && tn::isURLEligibleForTunneling(config, url);
                  })
          .method(up::canInitWithRequest,
                  [](pf::Class* c, pf::Sel, const pf::Id& request) { return canInitTunneled(c, request); })
          .method(tp::appTunnelingConfig, [](pf::Class*, pf::Sel) { return appTunnelingConfig(); })
          .method(tp::cachedAppTunnelingConfig, [](pf::Class*, pf::Sel) { return cachedAppTunnelingConfig(); })
          .method(tp::isUsingCachedAppTunnelingConfig,
                  [](pf::Class*, pf::Sel) { return isUsingCachedAppTunnelingConfig(); })
          .method(tp::shouldBlockRequests, [](pf::Class*, pf::Sel) { return shouldBlockRequests(); })
          .method(up::startLoading, [](TunnelProtocol* self, pf::Sel) { startLoading(self); })
          .method(up::stopLoading,
                  [](TunnelProtocol* self, pf::Sel) {
                    // Marked before the inherited stop, so that a request still held in
                    // startLoading, which has no task to cancel yet, is released as well.
                    self->markStopped();
                    up::stopLoading.sendSuper(superclass(), self);
                  })
          .method(hp::didReceiveResponse,
                  [](TunnelProtocol* self, pf::Sel, const pf::Id& response) {
                    // A direct load keeps cookies only where the app's task would.
                    if (self->isUnTunneledRequest() && !appCookieStorage(self)) return;
                    // A tunneled load reaches this whatever the app's cookie switches say; only a
                    // direct load is held back above.
                    hp::didReceiveResponse.sendSuper(superclass(), self, response);
                  })
          .method(tp::didReceiveTunnelingConfiguration,
                  [](TunnelProtocol* self, pf::Sel) { didReceiveTunnelingConfiguration(self); })
          .method(tp::doStartLoading, [](TunnelProtocol* self, pf::Sel) { doStartLoading(self); })
          .method(tp::isDrovelaneBlocked,
                  [](TunnelProtocol*, pf::Sel, const pf::Id& response) { return isBlocked(response); })
          .method(tp::isUnTunneledRequest, [](TunnelProtocol* self, pf::Sel) { return self->isUnTunneledRequest(); })
          .method(tp::tunnelingConfig, [](TunnelProtocol* self, pf::Sel) { return self->tunnelingConfig(); })
          .method(tp::tunnelRequest, [](TunnelProtocol* self, pf::Sel) { return self->tunnelRequest(); })
          .method(td::willPerformHTTPRedirection,
                  [](TunnelProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& response,
                     const pf::Id& request, pf::RequestCompletion handler) {
                    tunnelWillRedirect(self, session, task, response, request, std::move(handler));
                  })
          .method(dd::didReceiveResponse,
                  [](TunnelProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& response,
                     pf::ResponseCompletion handler) {
                    tunnelDidReceiveResponse(self, session, task, response, std::move(handler));
                  })
          .method(td::didCompleteWithError,
                  [](TunnelProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task,
                     const std::optional<pf::Error>& error) { didComplete(self, session, task, error); })
          .method(td::didReceiveChallenge,
                  [](TunnelProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                     pf::ChallengeCompletion handler) {
                    didReceiveChallenge(self, session, task, challenge, std::move(handler));
                  })
          .build();
  return c;
}

// Registers the function and not a finished class, which leaves the building to its first call.
PF_REGISTER_CLASS("LWTunnelingURLProtocol", &LWTunnelingURLProtocol::runtimeClass);
