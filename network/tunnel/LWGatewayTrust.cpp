// LWTunnelingConfig(LWNetworking): the gateway's two challenges, answered
// from the tunnelling policy alone. The server is pinned to the policy's
// certificate for its gateway, with no fallback to the system's trust; the
// client certificate is the policy's PKCS#12 identity, imported anew for
// each challenge.

#include <utility>
#include <vector>

#include "base/LWLog.h"
#include "network/diagnostics/LWTunnelingDiagnosticsManager.h"
#include "network/tunnel/LWTunnelingNetworking.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLAuthentication.h"
#include "platform/network/URLProtocol.h"
#include "platform/objects/Number.h"
#include "platform/security/Identity.h"
#include "platform/security/Policy.h"
#include "platform/security/Trust.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "policy/LWCertTools.h"

namespace tn = lw::msg::LWTunnelingConfig_LWNetworking;

namespace dgm = lw::msg::LWTunnelingDiagnosticsManager;

namespace {

namespace ch = pf::msg::NSURLAuthenticationChallenge;

const char* trustResultText(pf::SecTrustResultType result) {
  switch (result) {
    case pf::kSecTrustResultInvalid: return "kSecTrustResultInvalid: Invalid settings for trust evaluation";
    case pf::kSecTrustResultProceed: return "kSecTrustResultProceed: User trust setting says always trust";
    case pf::kSecTrustResultDeny: return "kSecTrustResultDeny: User trust setting says never trust";
    case pf::kSecTrustResultUnspecified: return "kSecTrustResultUnspecified: Trusted normally";
    case pf::kSecTrustResultRecoverableTrustFailure:
      return "kSecTrustResultRecoverableTrustFailure: Untrusted for recoverable reason, e.g. an expired certificate";
    case pf::kSecTrustResultFatalTrustFailure: return "kSecTrustResultFatalTrustFailure: Cannot be trusted";
    case pf::kSecTrustResultOtherError: return "kSecTrustResultOtherError: Error during trust evaluation";
    default: return "Unknown trust result";
  }
}

// Unspecified is the usual result for a chain that verifies with no user setting, so it counts
// along with Proceed. Everything else is a refusal, including the recoverable failure an expired
// certificate gives and the Invalid that evaluatePinned returns when it cannot evaluate.
bool trusted(pf::SecTrustResultType result) {
  return result == pf::kSecTrustResultProceed || result == pf::kSecTrustResultUnspecified;
}

// The policy's certificate for a gateway, decoded once per bytes: every
// tunnelled connection's check asks for it, and the decoding costs more than
// the rest of the check. A certificate is never changed once made.
pf::SecCertificateRef pinnedCertificate(const pf::Bytes& der) {
  // Leaked: a transfer thread may still check a gateway while the process exits.
  static auto* mutex = new pf::Mutex();
  static auto* decoded = new std::vector<std::pair<pf::Bytes, pf::SecCertificateRef>>();
  // Held through the decoding too, so two threads asking for the same new certificate do not both
  // decode it.
  pf::MutexLock lock(*mutex);
  for (const auto& [bytes, certificate] : *decoded)
    if (bytes == der) return certificate;
  // A failed decoding is returned but not stored, so malformed bytes are tried again on each call
  // and take no room in the list.
  pf::SecCertificateRef made = pf::SecCertificateCreateWithData(der);
  if (!made) return made;
  // The list is emptied whole rather than trimmed: with 16 certificates held, a 17th clears them
  // and becomes the only entry. Callers hold their own reference, returned by value, so clearing
  // does not take a certificate from a check in progress.
  if (decoded->size() >= 16) decoded->clear();  // a few gateways per policy
  decoded->emplace_back(der, made);
  return made;
}

// TRUST judged against ANCHOR alone, nothing fetched; 0 when the evaluation
// itself fails.
pf::SecTrustResultType evaluatePinned(const pf::SecTrustRef& trust, const pf::SecCertificateRef& anchor) {
  pf::SecTrustResultType result = pf::kSecTrustResultInvalid;
  // All three settings must hold before the evaluation. If one cannot be applied the trust is not
  // evaluated at all, since the answer might then rest on the system's anchors or on a network
  // fetch; Invalid makes trusted() say no.
  if (pf::SecTrustSetAnchorCertificates(trust, std::vector<pf::SecCertificateRef>{anchor}) != pf::errSecSuccess ||
      pf::SecTrustSetAnchorCertificatesOnly(trust, true) != pf::errSecSuccess ||
      pf::SecTrustSetNetworkFetchAllowed(trust, false) != pf::errSecSuccess) {
    return pf::kSecTrustResultInvalid;
  }
  if (pf::SecTrustEvaluate(trust, &result) != pf::errSecSuccess) return pf::kSecTrustResultInvalid;
  return result;
}

std::string textOrNull(const pf::PlistDictionary& d, const char* key) {
  const pf::Plist* v = d.find(key);
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string("(null)");
}

// A missing port reads "(null)", while one that is present but has no integer value reads "0".
// Like the host text, it only goes into log lines and takes no part in the trust decision.
std::string portOf(const pf::PlistDictionary& d) {
  const pf::Plist* v = d.find(kExternalPortKey);
  return v ? pf::format("%lld", static_cast<long long>(v->asInt64().value_or(0))) : std::string("(null)");
}

}  // namespace

// The certificate is judged as its own and only anchor under the basic X.509 policy, so no issuer
// or host name enters into it; what remains is whether the certificate itself holds up, for
// example its validity dates. Both challenge methods use this, one on the pin and one on the
// client certificate.
bool LWTunnelingNetworking::checkCertificateIntegrity(const pf::SecCertificateRef& certificate) {
  if (!certificate) return false;
  pf::SecTrustRef trust;
  if (pf::SecTrustCreateWithCertificates(certificate, pf::SecPolicyCreateBasicX509(), &trust) != pf::errSecSuccess ||
      !trust) {
    return false;
  }
  return trusted(evaluatePinned(trust, certificate));
}

// Checks run from the policy outward: first that the pin exists, decodes and is valid, then the
// failure count, and only then what the server presented. A diagnostics run therefore reports a
// bad policy certificate as such, not as a server fault. Every refusal returns nil, and a
// credential is made only after the last check.
pf::Id LWTunnelingNetworking::serverTrustCredentialForChallenge(const pf::Id& challenge, const pf::Id& request,
                                                                const pf::Id& originalRequest) const {
  const std::int64_t run = diagnosticsRun(originalRequest);
  // Logs one text, posts the other as a failed result under the given code, and yields nil, so
  // each "return refuse" both reports the reason and ends the challenge without a credential.
  auto refuse = [run](std::uint64_t code, const std::string& line, const std::string& post) -> pf::Id {
    LWLog::lwLogAtLevel(LWLogLevelError, "%@", line);
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), code, false, post, run);
    return nullptr;
  };
  pf::Id idValue =
      pf::msg::NSURLProtocol::propertyForKey(pf::URLProtocol::runtimeClass(), LWTollenIDPropertyKey, request);
  // A request that carries no ID property is looked up as ID 0. The optional stays in scope to the
  // end because der points into it and is read again in the final byte comparison.
  std::optional<pf::PlistDictionary> tollen = getTollenWithID(idValue ? pf::msg::NSNumber::integerValue(idValue) : 0);
  const pf::Plist* certValue = tollen ? tollen->find(kTollenCertKey) : nullptr;
  const pf::Bytes* der = certValue ? certValue->asData() : nullptr;
  if (!der) {
    return refuse(LWTunnelingDiagnosticCodeCertificate,
                  "ServerTrust failed: Drovelane policy does not contain a server certificate",
                  "No server certificate was found in the Drovelane policy.");
  }
  pf::SecCertificateRef pinned = pinnedCertificate(*der);
  if (!pinned) {
    return refuse(LWTunnelingDiagnosticCodeCertificate,
                  "ServerTrust failed: Drovelane policy contains malformed server certificate",
                  "Malformed server certificate in the Drovelane policy.");
  }
  if (!tn::checkCertificateIntegrity(LWTunnelingConfig::runtimeClass(), pinned)) {
    return refuse(LWTunnelingDiagnosticCodeCertificate,
                  "ServerTrust failed: Drovelane policy has an invalid server certificate. It may have expired",
                  "Server certificate in the Drovelane policy is invalid. It may have expired.");
  }
  // Refusals post whatever the run is; this intermediate success is logged and posted only for a
  // nonzero run.
  if (run != 0) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose,
                        "ServerTrust progress: Found a valid server certificate in the Drovelane policy.");
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeCertificate, true,
                            "Server certificate in the Drovelane policy is valid.", run);
  }
  // The pin does not change between attempts, so answering again would only repeat the rejected
  // answer. Any count above 0 stops here, before the server's trust is looked at.
  if (ch::previousFailureCount(challenge) != 0) {
    return refuse(
        LWTunnelingDiagnosticCodeCertificate,
        "ServerTrust failed: There was a previous failure of the server trust challenge, so aborting this one.",
        "There was a previous failure of the server trust challenge.");
  }
  const std::string host = textOrNull(*tollen, kExternalHostnameKey);
  const std::string port = portOf(*tollen);
  pf::Id trustObject = pf::msg::NSURLProtectionSpace::serverTrust(ch::protectionSpace(challenge));
  // When the challenge has no server trust of this type, trust is null and the result stays
  // Invalid. The refusal below then returns before the chain is read through trust.
  auto trust = pf::objectAs<pf::SecTrust>(trustObject);
  pf::SecTrustResultType result = trust ? evaluatePinned(trust, pinned) : pf::kSecTrustResultInvalid;
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "ServerTrust result for tollen %@:%@ was %@", host, port,
                      std::string(trustResultText(result)));
  if (!trusted(result)) {
    return refuse(LWTunnelingDiagnosticCodeServerTrust,
                  pf::format("ServerTrust failed: server provided untrusted cert for tollen %@:%@.", host, port),
                  pf::format("Server certificate was not trusted. The trust result was %@",
                             std::string(trustResultText(result))));
  }
  // The evaluated chain: the verified path, then whatever else the peer sent.
  if (pf::SecTrustGetCertificateCount(trust) != 1) {
    return refuse(
        LWTunnelingDiagnosticCodeServerTrust,
        pf::format("ServerTrust failed: certificate chain for tollen %@:%@ provided by the server was too long", host,
                   port),
        "Server certificate chain was too long");
  }
  // The one remaining certificate must equal the policy's data byte for byte. A copy that yields
  // no data object is refused as well, so a failed read cannot pass as a match.
  pf::Id leaf = pf::SecCertificateCopyData(pf::SecTrustGetCertificateAtIndex(trust, 0));
  auto leafData = pf::objectAs<pf::Data>(leaf);
  if (!leafData || leafData->bytes() != pf::ByteView(*der)) {
    return refuse(LWTunnelingDiagnosticCodeServerTrust,
                  pf::format("ServerTrust failed: cert for tollen %@:%@ was not a leaf cert", host, port),
                  "Server certificate was not the leaf certificate");
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "(%s) ServerTrust succeeded: cert for tollen %@:%@ passed all evaluation",
                      "-[LWTunnelingConfig(LWNetworking) serverTrustCredentialForChallenge:request:originalRequest:]",
                      host, port);
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeServerTrust, true,
                          "Server certificate passed all evaluation", run);
  // The credential wraps the same trust object that was just evaluated, with the pinned anchor
  // still set on it.
  return pf::msg::NSURLCredential::credentialForTrust(pf::URLCredential::runtimeClass(), trustObject);
}

// The identity comes from the configuration as a whole, so the request argument is left unnamed
// and no ID lookup is made. As with the server side, the policy's material is checked before the
// failure count, and every refusal returns nil.
pf::Id LWTunnelingNetworking::clientCredentialForChallenge(const pf::Id& challenge, const pf::Id&,
                                                           const pf::Id& originalRequest) const {
  const std::int64_t run = diagnosticsRun(originalRequest);
  auto refuse = [run](std::uint64_t code, const std::string& line, const std::string& post) -> pf::Id {
    LWLog::lwLogAtLevel(LWLogLevelError, "%@", line);
    dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), code, false, post, run);
    return nullptr;
  };
  auto config = pf::objectAs<LWTunnelingConfig>(configuration_);
  // A configuration of another type gives an empty blob and is refused just below, so config is
  // not null in the lines after that.
  pf::Bytes blob = config ? config->clientCert() : pf::Bytes();
  if (blob.empty()) {
    return refuse(LWTunnelingDiagnosticCodeClientIdentity, "No Drovelane client identity found. Authentication failed.",
                  "No client identity in the Drovelane policy.");
  }
  // This asks whether a password is present, not whether it has any characters; a missing one gets
  // its own message instead of surfacing as an import failure.
  if (!config->tunnelingPolicy()->has_client_cert_password()) {
    return refuse(LWTunnelingDiagnosticCodeClientIdentity,
                  "No Drovelane client identity password found. Authentication failed.",
                  "No client identity password in the Drovelane policy.");
  }
  const std::string password = config->clientCertPasssword();
  pf::SecIdentityRef identity;
  pf::OSStatus status = qvlw_extractIdentityAndTrust(blob, &password, &identity, nullptr);
  // Both are tested because a zero status alone does not prove an identity came out; in that case
  // the log line shows status 0.
  if (status != 0 || !identity) {
    return refuse(LWTunnelingDiagnosticCodeClientIdentity,
                  pf::format("Failed to extract identity and trust for Drovelane client certificate: %d",
                             static_cast<int>(status)),
                  "Client identity in the Drovelane policy is invalid.");
  }
  pf::SecCertificateRef certificate;
  // The order matters: the certificate is examined only once the copy has succeeded.
  if (pf::SecIdentityCopyCertificate(identity, &certificate) != pf::errSecSuccess ||
      !tn::checkCertificateIntegrity(LWTunnelingConfig::runtimeClass(), certificate)) {
    return refuse(LWTunnelingDiagnosticCodeClientIdentity,
                  "Drovelane client certificate is invalid. It may have expired.",
                  "Client certificate in the Drovelane policy is invalid. It may have expired.");
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Drovelane client identity appears valid.");
  // Identity and authentication are reported under separate codes. With a failure count of 1, a
  // run gets a success for the identity and then a failure for the authentication, which tells a
  // sound identity that was turned down from a broken one.
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeClientIdentity, true,
                          "Client identity in the Drovelane policy appears to be valid.", run);
  if (ch::previousFailureCount(challenge) != 0) {
    return refuse(LWTunnelingDiagnosticCodeClientAuthentication,
                  "Drovelane client auth challenge failed: There was a previous failure of the client auth challenge, "
                  "so aborting this one.",
                  "There was a previous failure of the client auth challenge.");
  }
  // Posted before the credential is returned, so it precedes the gateway's verdict; a rejection
  // shows up as a nonzero failure count on the next challenge.
  dgm::postResultWithCode(LWTunnelingDiagnosticsManager::runtimeClass(), LWTunnelingDiagnosticCodeClientAuthentication,
                          true, "Authenticated with client identity", run);
  // The empty list means no intermediate certificates go along with the identity's own. Session
  // persistence keeps the credential from being stored permanently.
  return pf::msg::NSURLCredential::credentialWithIdentity(pf::URLCredential::runtimeClass(), identity, {},
                                                          pf::NSURLCredentialPersistenceForSession);
}
