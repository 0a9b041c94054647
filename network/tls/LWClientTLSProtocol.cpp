/*
 * Checks the servers of covered loads against certificates pinned in the app's TLS configuration,
 * and leaves the loading itself to the HTTP protocol it derives from. A request is claimed when
 * the configuration has entries for its host; starting it waits for readiness if need be, asks
 * again whether it is covered, and sends a copy with the shared cookies. A server-trust challenge
 * of a covered load then ends in a credential, the system's own check or a cancel. The validation
 * status carries that outcome to the completion, where a cancel becomes a validation error.
 */
#include "network/tls/LWClientTLSProtocol.h"

#include <utility>

#include "base/LWLog.h"
#include "keys/Tools/LWBase64.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/detail/LWSharedCookies.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/protocol/detail/LWHTTPURLProtocolParts.h"
#include "network/tunnel/LWHeldRequestWait.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Runtime.h"
#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "policy/Configurations/LWTLSConfiguration.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

namespace ct = lw::msg::LWClientTLSProtocol;
namespace tlsn = lw::msg::LWTLSConfiguration_LWNetworking;
namespace hp = lw::msg::LWHTTPURLProtocol;
namespace up = pf::msg::NSURLProtocol;
namespace rq = pf::msg::NSURLRequest;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace dd = pf::msg::NSURLSessionDataDelegate;
namespace ch = pf::msg::NSURLAuthenticationChallenge;
namespace ps = pf::msg::NSURLProtectionSpace;
using TLSProtocol = LWClientTLSProtocol;

pf::Class* httpProtocolClass() { return LWHTTPURLProtocol::runtimeClass(); }

// Asks the engine anew at each call and may return null. A load goes through tlsConfig instead,
// which keeps the first configuration it gets.
pf::Id appTLSConfig() {
  pf::Id config = lwnet::clientTLSConfig(lwnet::engine());
  if (!config)
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) No Client TLS configuration exists for this app",
                        "+[LWClientTLSProtocol appTLSConfig]");
  return config;
}

bool tlsShouldBlockRequests() { return !lwnet::engineIsReady(lwnet::engine()); }

// Text for diagnostics: a null request, a request without a URL and a URL without a host give the
// same placeholder.
std::string hostOf(const pf::Id& request) {
  auto url = request ? rq::URL(request) : std::nullopt;
  return url ? url->host().value_or("(null)") : std::string("(null)");
}

// The run is found from REQUEST itself, because the class-level check that posts this has no load
// yet.
void postRuleMatch(const pf::Id& request, bool result, const std::string& text) {
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeRuleMatch, result,
                          text, dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), request));
}

// The SSL and certificate posts name HOST's request and go to the run of the
// load's own (the app's) request.
void postCertificate(TLSProtocol* self, const std::string& text, bool result) {
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeCertificate, result,
                          text, dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), self->request));
}

const char* outcome(bool result) { return result ? "succeeded" : "failed"; }

// RESULT true also covers challenges that are passed on or left to the system, so it does not by
// itself say that a pin matched. For host "h" and the fallback the text is "TLS validation for h
// succeeded (Description: Using system fallback.)".
void postSSL(TLSProtocol* self, const pf::Id& hostRequest, bool result, const std::string& description) {
  postCertificate(self,
                  pf::format("TLS validation for %@ %@ (Description: %@)", hostOf(hostRequest),
                             std::string(outcome(result)), description),
                  result);
}

bool canInitTLS(pf::Class* c, const pf::Id& request) {
  // canInitWithRequest is a class method, so the super call has to start at the metaclass, which
  // is the isa of the HTTP protocol's class. A refusal there ends the check before any rule match
  // is posted.
  if (!up::canInitWithRequest.sendSuper(httpProtocolClass()->isa(), c, request)) return false;
  auto url = rq::URL(request);
  // Covered means that the lookup gave a list for the host. The engine's current configuration is
  // used, as no load exists that could have stored one.
  const bool covered = tlsn::getTLSEntriesForDomainName(appTLSConfig(), url ? url->host() : std::nullopt).has_value();
  const std::string text =
      covered ? "ClientTLS policy has rules for request." : "ClientTLS policy has no rules for request.";
  postRuleMatch(request, covered, text);
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "%@: %@", text, lwnet::maskedURL(url));
  return covered;
}

void doStartTLSLoading(TLSProtocol* self) {
  // A copy takes the cookies, so that the app's own request stays as it was.
  auto copy = pf::mutableCopyOf(self->request);
  lwnet::addSharedCookies(copy, rq::URL(copy));
  // Stored before the load starts, because a server-trust challenge picks its pins by the host of
  // this request.
  self->setClientTLSRequest(copy);
  hp::startLoadingRequest(self, copy);
}

// Goes on with a load once the engine is ready, at once or after a wait. A load that is not
// covered is started all the same, but its flag stays false and its challenges are forwarded to
// the HTTP protocol.
void didReceiveTLSConfiguration(TLSProtocol* self) {
  // Asked again because the configuration may have arrived while the request was held. The
  // question goes to the object's own class, so for LWCertURLProtocol it is that class's
  // credential check that decides.
  if (up::canInitWithRequest(pf::objectGetClass(self), self->request)) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "(%s) Bypassing tunneling the request: %@",
                        lwnet::methodName(self, "didReceiveTLSConfiguration"), lwnet::maskedRequest(self->request));
    self->setIsClientTLSRequest(true);
  }
  ct::doStartLoading(self);
}

void startTLSLoading(TLSProtocol* self) {
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Request: %@", lwnet::methodName(self, "startLoading"),
                      lwnet::maskedRequest(self->request));
  // Validated is the starting value, so on its own it does not show that a pin was compared. Both
  // values are set before the load can meet a challenge.
  self->setValidationStatus(TLSProtocol::Validated);
  self->setIsClientTLSRequest(false);
  // The ready case goes on within this call; otherwise the same message is sent from the callback
  // of the wait.
  if (!tlsShouldBlockRequests()) return ct::didReceiveTLSConfiguration(self);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Blocking request: %@", lwnet::methodName(self, "startLoading"),
                      lwnet::maskedRequest(self->request));
  // The callback holds this reference, so the load lives until the wait is over even if its owner
  // lets go of it.
  pf::Id me = pf::retain(self);
  lwWaitForReadiness({me, self->request, lwnet::methodName(self, "waitForCLientTLSConfigurationWithCompletionHandler:"),
                      self->stopFlag()},
                     [me] { ct::didReceiveTLSConfiguration(me); });
}

std::string base64Of(const pf::Bytes& bytes) { return qvlwBase64Encode(bytes); }

std::string base64EncodedCertFromSecTrustRef(const pf::SecTrustRef& trust) {
  // The certificate at index 0 is the server's own, and the count is checked first because an
  // empty chain has no index 0. The text is used for logging.
  if (!trust || pf::SecTrustGetCertificateCount(trust) < 1) return "(null)";
  auto data = pf::objectAs<pf::Data>(pf::SecCertificateCopyData(pf::SecTrustGetCertificateAtIndex(trust, 0)));
  return data ? qvlwBase64Encode(data->bytes()) : std::string("(null)");
}

// Undoes the three settings evaluateChallenge makes: the pinned anchor, anchors only, and no
// network fetch. The entries share one trust object, which afterwards goes into a credential or to
// the system's own check, so an entry's settings must not outlast its turn. A step that fails is
// logged and the next one still runs.
void resetServerTrust(const pf::SecTrustRef& trust) {
  const char* caller = "-[LWClientTLSProtocol resetServerTrust:]";
  if (pf::SecTrustSetAnchorCertificates(trust, std::nullopt) != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to reset anchor certificates!", caller);
  if (pf::SecTrustSetAnchorCertificatesOnly(trust, false) != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to reset trust only anchor certificates!", caller);
  if (pf::SecTrustSetNetworkFetchAllowed(trust, true) != pf::errSecSuccess)
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to reset network fetch to false!", caller);
}

// Tries the entries for REQUEST's host in order and returns a credential at the first one whose
// pinned certificate the server's chain leads to. Null means no trust, no entry or no match; the
// caller then chooses between the system fallback and a cancel.
pf::Id evaluateChallenge(TLSProtocol* self, const pf::Id& challenge, const pf::Id& request) {
  const std::string caller = lwnet::methodName(self, "evaluateChallenge:forRequest:");
  pf::Id space = ch::protectionSpace(challenge);
  pf::Id trustObject = ps::serverTrust(space);
  auto trust = pf::objectAs<pf::SecTrust>(trustObject);
  if (!trust) {
    LWLog::lwLogAtLevel(LWLogLevelError,
                        "No server trust present in Auth Challenge.                                     Something is "
                        "not right.                                     Protection space details: %@",
                        pf::msg::NSObject::description(space));
    return nullptr;
  }
  auto url = rq::URL(request);
  // Taken from the configuration stored on the load. No list counts as an empty one, so the loop
  // is skipped and the result is null.
  auto entries = tlsn::getTLSEntriesForDomainName(self->tlsConfig(), url ? url->host() : std::nullopt);
  for (const pf::PlistDictionary& entry : entries.value_or(std::vector<pf::PlistDictionary>{})) {
    const pf::Plist* domains = entry.find(kLWTLSDomainNamesListKey);
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Evaluating TLS entry for domains: %@",
                        domains ? domains->description() : std::string("(null)"));
    const pf::Plist* certValue = entry.find(kLWTLSServerCertKey);
    // A missing value or one that is not data becomes empty bytes, from which no certificate can
    // be made, so it is skipped like malformed data and the next entry gets its turn.
    const pf::Bytes der = certValue && certValue->asData() ? *certValue->asData() : pf::Bytes();
    pf::SecCertificateRef pinned = pf::SecCertificateCreateWithData(der);
    if (!pinned) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Unable to create cerificate ref.");
      LWLog::lwLogAtLevel(LWLogLevelDebug, "Cert data in TLS Entry: %@", base64Of(der));
      resetServerTrust(trust);
      continue;
    }
    // The three settings work together: the pinned certificate becomes an anchor, anchors-only
    // shuts out the system's roots, and no network fetch keeps the evaluation to what is at hand.
    // They are made for each entry anew, since resetServerTrust lets the system's roots back in
    // after the one before.
    pf::OSStatus status = pf::SecTrustSetAnchorCertificates(trust, std::vector<pf::SecCertificateRef>{pinned});
    bool failed = true;
    if (status != pf::errSecSuccess) {
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to set anchor certificates. Bailing out! (status: %d)", caller,
                          static_cast<int>(status));
    } else if ((status = pf::SecTrustSetAnchorCertificatesOnly(trust, true)) != pf::errSecSuccess) {
      LWLog::lwLogAtLevel(LWLogLevelError,
                          "(%s) Unable to set trust only anchor certificates. Bailing out! (status: %d)", caller,
                          static_cast<int>(status));
    } else if ((status = pf::SecTrustSetNetworkFetchAllowed(trust, false)) != pf::errSecSuccess) {
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to set network fetch to false. Bailing out! (status: %d)",
                          caller, static_cast<int>(status));
    } else {
      failed = false;
    }
    // A trust with one of its settings refused is not evaluated, because its verdict would not
    // rest on the pin alone.
    if (failed) {
      resetServerTrust(trust);
      continue;
    }
    // The returned status tells whether the evaluation ran and RESULT holds the verdict, so both
    // must be good. It starts as invalid, which is not among the accepted values.
    pf::SecTrustResultType result = pf::kSecTrustResultInvalid;
    if ((status = pf::SecTrustEvaluate(trust, &result)) != pf::errSecSuccess) {
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) SecTrustEvaluate failed with status code %d.", caller,
                          static_cast<int>(status));
      resetServerTrust(trust);
      continue;
    }
    // Unspecified is the usual success: the chain is valid and the user has set nothing about it.
    // Proceed means that the user chose to trust it. Other verdicts lead to the next entry.
    if (result == pf::kSecTrustResultProceed || result == pf::kSecTrustResultUnspecified) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Creating credential for server trust challenge for URL: %@", caller,
                          lwnet::maskedURL(url));
      // Reset first, since the credential carries this same trust object.
      resetServerTrust(trust);
      return pf::msg::NSURLCredential::credentialForTrust(pf::URLCredential::runtimeClass(), trustObject);
    }
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Server trust returned %u. No need to proceed.", caller,
                        static_cast<unsigned>(result));
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Server is pinned with : %@", caller, base64Of(der));
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Certificate in server trust challenge: %@", caller,
                        base64EncodedCertFromSecTrustRef(trust));
    resetServerTrust(trust);
  }
  return nullptr;
}

void logChallenge(TLSProtocol* self, const pf::Id& session, const pf::Id& challenge) {
  const std::string caller = lwnet::methodName(self, "URLSession:task:didReceiveChallenge:completionHandler:");
  pf::Id space = ch::protectionSpace(challenge);
  pf::Id trust = ps::serverTrust(space);
  LWLog::lwLogAtLevel(
      LWLogLevelVerbose,
      "(%s) canAuthenticateAgainstProtectionSpace:\nAuth Method: %@\nIs Proxy: %d Proxy Type: %@\nServer "
      "Trust: %@",
      caller, ps::authenticationMethod(space), static_cast<int>(ps::isProxy(space)),
      ps::proxyType(space).value_or("(null)"), trust ? pf::msg::NSObject::description(trust) : "(null)");
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Session: %@, Challenge: %@", caller,
                      pf::msg::NSObject::description(session), pf::msg::NSObject::description(challenge));
}

// Judges server trust for covered loads and forwards the other challenges to the HTTP protocol.
// Each path calls HANDLER or moves it on, and then returns or ends, so a challenge is settled
// once.
void didReceiveTLSChallenge(TLSProtocol* self, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                            pf::ChallengeCompletion handler) {
  const std::string caller = lwnet::methodName(self, "URLSession:task:didReceiveChallenge:completionHandler:");
  logChallenge(self, session, challenge);
  const std::int64_t failures = ch::previousFailureCount(challenge);
  const std::string method = ps::authenticationMethod(ch::protectionSpace(challenge));
  const bool serverTrust = method == pf::kNSURLAuthenticationMethodServerTrust;
  const bool hasEntries = LWTLSConfigurationNetworking::hasEntries(self->tlsConfig());
  // Names the host in the diagnostic posts; the pins are chosen by the stored TLS request. Without
  // a task the stored request serves for both.
  pf::Id current = task ? pf::msg::NSURLSessionTask::currentRequest(task) : self->clientTLSRequest();
  // A retried server-trust challenge of a covered load is judged by the pins
  // again: handing it to the app would let it accept what the pins refused.
  if ((failures == 0 || serverTrust) && self->isClientTLSRequest() && hasEntries) {
    if (!serverTrust)
      return td::didReceiveChallenge.sendSuper(httpProtocolClass(), self, session, task, challenge, std::move(handler));
    // Sent as a message and not called directly, so a subclass that overrides the evaluation is
    // asked.
    pf::Id credential = ct::evaluateChallengeForRequest(self, challenge, self->clientTLSRequest());
    if (credential) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Using credential %@ for challenge.", caller,
                          pf::msg::NSObject::description(credential));
      postSSL(self, current, true,
              pf::format("Using credential %@ for challenge.", pf::msg::NSObject::description(credential)));
      return handler(pf::NSURLSessionAuthChallengeUseCredential, credential);
    }
    // No pin matched, and the configuration lets the system decide. Its check sees a trust with
    // default settings because evaluateChallenge reset it. The post says succeeded before the
    // system has given its verdict.
    if (lw::msg::LWTLSConfiguration::useSystemFallback(self->tlsConfig())) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Using system fallback.", caller);
      postSSL(self, current, true, "Using system fallback.");
      self->setValidationStatus(TLSProtocol::SystemFallback);
      return handler(pf::NSURLSessionAuthChallengePerformDefaultHandling, nullptr);
    }
    postSSL(self, current, false, "No pinned CA found + Use system fallback is disabled. Canceling challenge.");
    LWLog::lwLogAtLevel(LWLogLevelDebug,
                        "(%s) No pinned CA found + Use system fallback is disabled. Canceling challenge.", caller);
    // Set before the handler is called, because the cancel ends the task and its completion reads
    // this status to choose the error.
    self->setValidationStatus(TLSProtocol::Cancelled);
    return handler(pf::NSURLSessionAuthChallengeCancelAuthenticationChallenge, nullptr);
  }
  // The failure count is tested first: a load that is not covered and has one earlier failure gets
  // the first text, and with none it gets the third. The middle text is left for a covered load
  // whose configuration has no entries.
  const char* text = failures >= 1                ? "Previous failure count greater than zero. Forwarding request."
                     : self->isClientTLSRequest() ? "No TLS entris in config. Forwarding it."
                                                  : "Not a Client TLS Request. Forwarding it.";
  postSSL(self, current, true, text);
  td::didReceiveChallenge.sendSuper(httpProtocolClass(), self, session, task, challenge, std::move(handler));
}

// Passes the completion on once, with the error as it came unless this load cancelled its own
// challenge.
void didCompleteTLSLoad(TLSProtocol* self, const pf::Id& session, const pf::Id& task,
                        const std::optional<pf::Error>& error) {
  std::optional<pf::Error> handed = error;
  if (error) {
    LWLog::lwLogAtLevel(LWLogLevelError, "[TLS]Request: %@ Failed with error: %@",
                        lwnet::maskedURL(rq::URL(self->request)), error->localizedDescription());
    // Here the status just picks a log line that tells a failure after validation from one under
    // the system's check; the error itself is not changed.
    if (self->validationStatus() == TLSProtocol::SystemFallback) {
      LWLog::lwLogAtLevel(LWLogLevelDebug,
                          "We did the TLS validation by forwarding it to iOS. But the connection came back with an "
                          "error.                   Forwarding the error to application to handle.");
    } else if (self->validationStatus() == TLSProtocol::Validated) {
      LWLog::lwLogAtLevel(LWLogLevelDebug,
                          "We did the TLS validation successfully. But the connection came back with an error.        "
                          "           Forwarding the error to application to handle.");
    }
  }
  // Tested outside the error branch, so a cancelled challenge is reported as a failure even if the
  // task brought no error. Otherwise the app would see a plain cancel and not learn that the
  // server failed validation.
  if (self->validationStatus() == TLSProtocol::Cancelled) {
    LWLog::lwLogAtLevel(LWLogLevelDebug,
                        "We canceled TLS challenge and marked it as failed.                   Creating a new error and "
                        "propagating it back.");
    handed = lwTLSValidationError();
  }
  td::didCompleteWithError.sendSuper(httpProtocolClass(), self, session, task, handed);
}

// Adds the instance methods to BUILDER in place, so it has to run before the class is built.
void addClientTLSMethods(pf::ClassBuilder& builder) {
  builder.method(up::startLoading, [](TLSProtocol* self, pf::Sel) { startTLSLoading(self); })
      .method(up::stopLoading,
              [](TLSProtocol* self, pf::Sel) {
                // Marked before the superclass stops the load, so the stop is already on record
                // while that call runs.
                self->markStopped();
                up::stopLoading.sendSuper(httpProtocolClass(), self);
              })
      .method(ct::didReceiveTLSConfiguration, [](TLSProtocol* self, pf::Sel) { didReceiveTLSConfiguration(self); })
      .method(ct::doStartLoading, [](TLSProtocol* self, pf::Sel) { doStartTLSLoading(self); })
      .method(ct::clientTLSConfig, [](TLSProtocol* self, pf::Sel) { return self->tlsConfig(); })
      .method(ct::isClientTLSRequest, [](TLSProtocol* self, pf::Sel) { return self->isClientTLSRequest(); })
      .method(ct::evaluateChallengeForRequest,
              [](TLSProtocol* self, pf::Sel, const pf::Id& challenge, const pf::Id& request) {
                return evaluateChallenge(self, challenge, request);
              })
      .method(td::willPerformHTTPRedirection,
              [](TLSProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& response,
                 const pf::Id& request, pf::RequestCompletion handler) {
                // Just logs, with the new request masked; following the redirect and using the
                // handler are the superclass's part.
                LWLog::lwLogAtLevel(
                    LWLogLevelVerbose, "(%s) Redirect request received. Request: %@, Redirect Response: %@",
                    lwnet::methodName(self, "URLSession:task:willPerformHTTPRedirection:newRequest:completionHandler:"),
                    lwnet::maskedRequest(request),
                    response ? pf::msg::NSObject::description(response) : std::string("(null)"));
                td::willPerformHTTPRedirection.sendSuper(httpProtocolClass(), self, session, task, response, request,
                                                         std::move(handler));
              })
      .method(
          dd::didReceiveResponse,
          [](TLSProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& response,
             pf::ResponseCompletion handler) {
            LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) Received response from %@\nResponse header fields: %@",
                                lwnet::methodName(self, "URLSession:dataTask:didReceiveResponse:completionHandler:"),
                                lwnet::maskedURL(pf::msg::NSURLResponse::URL(response)),
                                lwnet::maskedHeaderFields(pf::msg::NSHTTPURLResponse::allHeaderFields(response)));
            dd::didReceiveResponse.sendSuper(httpProtocolClass(), self, session, task, response, std::move(handler));
          })
      .method(td::didReceiveChallenge,
              [](TLSProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                 pf::ChallengeCompletion handler) {
                didReceiveTLSChallenge(self, session, task, challenge, std::move(handler));
              })
      .method(td::didCompleteWithError,
              [](TLSProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task,
                 const std::optional<pf::Error>& error) { didCompleteTLSLoad(self, session, task, error); });
}

}  // namespace

pf::Id LWClientTLSProtocol::clientTLSRequest() const {
  // The lock covers the copy of the reference, so a set on another thread cannot interfere, and
  // the returned reference keeps that request alive after a later set.
  pf::MutexLock lock(stateMutex());
  return clientTLSRequest_;
}

void LWClientTLSProtocol::setClientTLSRequest(pf::Id request) {
  pf::MutexLock lock(stateMutex());
  clientTLSRequest_ = std::move(request);
}

// Fetched at first use and then kept, so the challenges of one load are judged by one
// configuration even if the engine's changes. A null is not kept, and the next call asks again.
// The fetch runs with the state lock held, so nothing it reaches may take that lock.
pf::Id LWClientTLSProtocol::tlsConfig() {
  pf::MutexLock lock(stateMutex());
  if (!tlsConfig_) tlsConfig_ = appTLSConfig();
  return tlsConfig_;
}

// Stands in for the loading system's error after a cancelled challenge. The reason goes under the
// standard user-info key, where an app can read it as the failure reason.
pf::Error lwTLSValidationError() {
  return pf::Error(kLWTLSValidationErrorDomain, kLWTLSValidationFailedStatusCode,
                   pf::PlistDictionary{{"NSLocalizedFailureReason", pf::Plist(kLWTLSValidationFailureReason)}});
}

pf::Class* LWClientTLSProtocol::runtimeClass() {
  // The lambda lets one builder pass through several steps and still runs once, at the first call.
  // The methods added here answer for the class, before any load exists; the others need an
  // instance.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWClientTLSProtocol", LWHTTPURLProtocol::runtimeClass());
    builder.native<TLSProtocol>()
        .method(up::canInitWithRequest,
                [](pf::Class* c, pf::Sel, const pf::Id& request) { return canInitTLS(c, request); })
        .method(ct::shouldBlockRequests, [](pf::Class*, pf::Sel) { return tlsShouldBlockRequests(); })
        .method(ct::appTLSConfig, [](pf::Class*, pf::Sel) { return appTLSConfig(); });
    addClientTLSMethods(builder);
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWClientTLSProtocol", &LWClientTLSProtocol::runtimeClass);
