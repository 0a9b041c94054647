// LWCertURLProtocol: takes the requests for which a client-certificate rule
// of the app configuration has a credential (never before readiness) and
// answers their client-certificate challenges with it; every other challenge
// is the Client TLS protocol's.

#include "base/LWLog.h"
#include "network/detail/LWHeaderMasking.h"
#include "network/detail/LWNetworkEngine.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/protocol/detail/LWHTTPURLProtocolParts.h"
#include "network/tls/LWClientTLSProtocol.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLResponse.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionTask.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Runtime.h"
#include "policy/LWCertTools.h"

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

namespace up = pf::msg::NSURLProtocol;
namespace rq = pf::msg::NSURLRequest;
namespace td = pf::msg::NSURLSessionTaskDelegate;
namespace ch = pf::msg::NSURLAuthenticationChallenge;
namespace ps = pf::msg::NSURLProtectionSpace;
using CertProtocol = LWCertURLProtocol;

pf::Class* clientTLS() { return LWClientTLSProtocol::runtimeClass(); }

// The rule's credential for URL as the loading system's credential.
pf::Id credentialFor(const std::optional<pf::URL>& url) {
  auto credential = LWCertTools::sharedInstance().credentialForURLRequest(url);
  // A client-certificate answer needs an identity, so a credential without one counts as none,
  // both when a request is claimed and when its challenge is answered.
  if (!credential || !credential->identity) return nullptr;
  std::vector<pf::Id> certificates(credential->certificates.begin(), credential->certificates.end());
  // The persistence keeps the credential for the session and out of the keychain.
  return pf::msg::NSURLCredential::credentialWithIdentity(pf::URLCredential::runtimeClass(), credential->identity,
                                                          certificates, pf::NSURLCredentialPersistenceForSession);
}

// Claims a request when its scheme is a web scheme, it carries no mark, the engine is ready and a
// rule has a credential for its URL. The credential found here is not kept on the load: the
// challenge looks it up again.
bool canInitCert(pf::Class* c, const pf::Id& request) {
  const std::string caller = "+[" + pf::classGetName(c) + " canInitWithRequest:]";
  auto url = rq::URL(request);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request URL: %@\nRequest header fields: %@", caller, lwnet::maskedURL(url),
                      lwnet::maskedHeaderFields(rq::allHTTPHeaderFields(request)));
  // Lowercased first, so "HTTPS" passes as "https"; a request without a URL or a scheme is turned
  // down.
  const std::string scheme = pf::lowercased(url ? url->scheme().value_or("") : "");
  if (scheme != "http" && scheme != "https") {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Scheme not http or https. Skipping.", caller);
    return false;
  }
  // A request already marked for class C is declined, so one sent on with the mark is not claimed
  // a second time.
  if (up::propertyForKey(pf::URLProtocol::runtimeClass(), LWHTTPURLProtocol::markKey(c), request)) return false;
  pf::Id engine = lwnet::engine();
  // This check answers at once and cannot wait, so a request that comes before readiness is
  // declined here and not held.
  if (!engine || !lwnet::engineIsReady(engine)) return false;
  return credentialFor(url) != nullptr;
}

// Answers a first client-certificate challenge with the rule's credential. HANDLER is either moved
// to the superclass or called at the end, so one path settles the challenge once.
void didReceiveCertChallenge(CertProtocol* self, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                             pf::ChallengeCompletion handler) {
  const std::string method = ps::authenticationMethod(ch::protectionSpace(challenge));
  // A failure count above zero means that an earlier answer was refused, and the rule would offer
  // the same one again. Count 0 with the client-certificate method goes on below; count 1 with
  // that method, or count 0 with server trust, goes to the superclass.
  if (ch::previousFailureCount(challenge) != 0 || method != pf::kNSURLAuthenticationMethodClientCertificate) {
    return td::didReceiveChallenge.sendSuper(clientTLS(), self, session, task, challenge, std::move(handler));
  }
  const std::string caller = lwnet::methodName(self, "URLSession:task:didReceiveChallenge:completionHandler:");
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Session: %@, Challenge: %@", caller,
                      pf::msg::NSObject::description(session), pf::msg::NSObject::description(challenge));
  // Looked up by the load's own request and not by the task's current one.
  pf::Id credential = credentialFor(rq::URL(self->request));
  const bool ok = credential != nullptr;
  auto url = rq::URL(self->request);
  // Posted before the handler runs, so the result tells whether a credential was found, not
  // whether the server took it. With one for host "h" the text is "Cert auth for h succeeded
  // (Description: Succeeded sending credential.)".
  dgm::postResultWithCode(
      LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeCertificate, ok,
      pf::format("Cert auth for %@ %@ (Description: %@)", url ? url->host().value_or("(null)") : std::string("(null)"),
                 std::string(ok ? "succeeded" : "failed"),
                 pf::format("%@ sending credential.", std::string(ok ? "Succeeded" : "Failed"))),
      dgm::runIDForRequest(LWTunnelingDiagnosticsManager::runtimeClass(), self->request));
  handler(pf::NSURLSessionAuthChallengeUseCredential, credential);
}

}  // namespace

pf::Class* LWCertURLProtocol::runtimeClass() {
  // Derives from the Client TLS protocol's class, so starting, stopping, redirects and responses
  // run as they do there. The static is built by the first call and shared by later ones.
  static pf::Class* cls =
      pf::ClassBuilder("LWCertURLProtocol", LWClientTLSProtocol::runtimeClass())
          .native<CertProtocol>()
          .method(up::canInitWithRequest,
                  [](pf::Class* c, pf::Sel, const pf::Id& request) { return canInitCert(c, request); })
          .method(td::didReceiveChallenge,
                  [](CertProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task, const pf::Id& challenge,
                     pf::ChallengeCompletion handler) {
                    didReceiveCertChallenge(self, session, task, challenge, std::move(handler));
                  })
          .method(td::didCompleteWithError,
                  [](CertProtocol* self, pf::Sel, const pf::Id& session, const pf::Id& task,
                     const std::optional<pf::Error>& error) {
                    if (error) {
                      // The task's current request names the URL that failed, which after a
                      // redirect can differ from the one first asked for; a null task leaves the
                      // URL out of the log.
                      auto current = task ? pf::msg::NSURLSessionTask::currentRequest(task) : nullptr;
                      LWLog::lwLogAtLevel(LWLogLevelError, "[CERT]Request: %@ Failed with error: %@",
                                          lwnet::maskedURL(current ? rq::URL(current) : std::nullopt),
                                          error->localizedDescription());
                    }
                    // Sent on with or without an error, since the superclass finishes the load and
                    // may put a validation error in place of this one.
                    td::didCompleteWithError.sendSuper(clientTLS(), self, session, task, error);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWCertURLProtocol", &LWCertURLProtocol::runtimeClass);
