/*
 * Judges certificate chains with OpenSSL and reports the verdict through C-style functions that
 * check their arguments and forward to a trust object. An evaluation gathers the anchors, fixes
 * one date, runs the chain check once per policy and keeps the worst outcome. That outcome stays
 * cached under the object's mutex, and later queries for the result or the certificates read it
 * until a setter that affects the verdict drops it. Settings therefore belong before the
 * evaluation, and the chain a caller sees can differ before and after it.
 */
#include "platform/security/Trust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/detail/SocketAddress.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/TrustAnchors.h"

namespace pf {
namespace {

// One deleter serves all three OpenSSL handles through overloads. The stack overload frees only
// the stack, not the certificates in it, because those are borrowed from the SecCertificate
// objects.
struct StoreContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

// Casting a double outside the range of time_t is undefined behaviour, so the value is clamped
// first. NaN would pass through the clamp, so it is caught separately and becomes 0, the start of
// 1970.
std::time_t checkTime(double unixDate) {
  if (std::isnan(unixDate)) return 0;
  constexpr double kLimit = 253402300799.0;  // 9999-12-31T23:59:59Z
  return static_cast<std::time_t>(std::clamp(unixDate, -kLimit, kLimit));
}

// The OS's result and status for an OpenSSL verification error.
void judge(int error, SecTrustResultType& result, OSStatus& status) {
  switch (error) {
    case X509_V_OK:
      // This is the one case that yields errSecSuccess, which SecTrustEvaluateWithError uses as
      // its test for trust.
      result = kSecTrustResultUnspecified;
      status = errSecSuccess;
      return;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      result = kSecTrustResultRecoverableTrustFailure;
      status = errSecCertificateExpired;
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      result = kSecTrustResultRecoverableTrustFailure;
      status = errSecCertificateNotValidYet;
      return;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      result = kSecTrustResultRecoverableTrustFailure;
      status = errSecHostNameMismatch;
      return;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_CERT_REVOKED:
      // The fatal group shares errSecNotTrusted with the default case below, so only the result
      // tells the two apart.
      result = kSecTrustResultFatalTrustFailure;
      status = errSecNotTrusted;
      return;
    default:
      result = kSecTrustResultRecoverableTrustFailure;
      status = errSecNotTrusted;
      return;
  }
}

// Verifies the certificates under one policy.
SecTrust::Outcome verify(const std::vector<SecCertificateRef>& given, const SecPolicy& policy,
                         const std::vector<SecCertificateRef>& anchors, double date) {
  // The status in a new Outcome is errSecSuccess, so each return path has to set it before
  // leaving.
  SecTrust::Outcome outcome;
  std::unique_ptr<X509_STORE, StoreContextFree> store(X509_STORE_new());
  for (const auto& anchor : anchors) X509_STORE_add_cert(store.get(), anchor->x509());
  std::unique_ptr<STACK_OF(X509), StoreContextFree> untrusted(sk_X509_new_null());
  // Pushing takes no reference; the vector of given certificates keeps them alive while the stack
  // is in use. Index 0 is the leaf and goes to the context on its own.
  for (std::size_t i = 1; i < given.size(); ++i) sk_X509_push(untrusted.get(), given[i]->x509());
  // Declared last so that it is destroyed first: the context points into the store and the stack.
  std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
  if (!store || !untrusted || !context ||
      X509_STORE_CTX_init(context.get(), store.get(), given[0]->x509(), untrusted.get()) != 1) {
    outcome.result = kSecTrustResultOtherError;
    outcome.status = errSecNotTrusted;
    return outcome;
  }
  // The parameters belong to the context and are set up by its init call, so they can be adjusted
  // only after that has succeeded.
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
  // Every anchor counts as trusted, self-signed or not.
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(parameters, checkTime(date));
  // A policy of neither SSL kind adds no purpose or name check, which leaves the chain and the
  // dates.
  if (policy.kind() == SecPolicy::Kind::SSLServer) {
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    // An address literal is compared with the certificate's IP addresses, other text with its DNS
    // names. An SSL server policy without a hostname skips the name check.
    if (const auto& host = policy.hostname()) {
      // A wildcard must fill its whole label: *.example.com can match, f*.example.com cannot.
      X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (socketAddressFromText(*host)) X509_VERIFY_PARAM_set1_ip_asc(parameters, host->c_str());
      else X509_VERIFY_PARAM_set1_host(parameters, host->c_str(), host->size());
    }
  } else if (policy.kind() == SecPolicy::Kind::SSLClient) {
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_CLIENT);
  }
  // X509_verify_cert can also return a negative value on an internal error, so only exactly 1
  // counts as success.
  bool trusted = X509_verify_cert(context.get()) == 1;
  judge(trusted ? X509_V_OK : X509_STORE_CTX_get_error(context.get()), outcome.result, outcome.status);
  if (!trusted) {
    outcome.chain = given;
    return outcome;
  }
  // Borrowed from the context, which frees it when this function returns.
  STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(path); ++i) {
    X509* certificate = sk_X509_value(path, i);
    // Compares certificate contents, so the same certificate held in two separate X509 objects
    // still matches.
    auto same = [certificate](const SecCertificateRef& c) { return X509_cmp(c->x509(), certificate) == 0; };
    // Given certificates are searched before anchors, so a certificate present in both is
    // represented by the caller's own reference. The loop further down compares references, and
    // would append that certificate a second time if the anchor's had been used.
    if (auto found = std::find_if(given.begin(), given.end(), same); found != given.end()) {
      outcome.chain.push_back(*found);
    } else if (auto anchor = std::find_if(anchors.begin(), anchors.end(), same); anchor != anchors.end()) {
      outcome.chain.push_back(*anchor);
    } else {
      // The path's reference goes away with the context, so the new wrapper needs one of its own.
      X509_up_ref(certificate);
      outcome.chain.push_back(make<SecCertificate>(certificate));
    }
  }
  // What the peer sent beyond the path stays visible: a pinned check that
  // wants a chain of exactly one must see the extra certificate.
  for (const auto& certificate : given)
    if (std::find(outcome.chain.begin(), outcome.chain.end(), certificate) == outcome.chain.end())
      outcome.chain.push_back(certificate);
  return outcome;
}

// How bad a result is, for keeping the worst over several policies.
int severity(SecTrustResultType result) {
  switch (result) {
    case kSecTrustResultUnspecified:
    case kSecTrustResultProceed: return 0;
    case kSecTrustResultRecoverableTrustFailure: return 1;
    default: return 2;
  }
}

}  // namespace

// Stores both lists unchecked. Evaluation reads the first certificate and dereferences each entry,
// so the certificates must be non-empty and neither list may hold a null;
// SecTrustCreateWithCertificates enforces this.
SecTrust::SecTrust(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies)
    : given_(std::move(certificates)), policies_(std::move(policies)) {}

Class* SecTrust::runtimeClass() {
  static Class* cls =
      ClassBuilder("SecTrust")
          .native<SecTrust>()
          .method(msg::NSObject::description,
                  [](SecTrust* self, Sel) -> std::string {
                    // The result is printed as its number, for example 0 before an evaluation and
                    // 4 for a trusted chain.
                    return format("<SecTrust %p: %ld certificates, result %u>", static_cast<const void*>(self),
                                  static_cast<long>(self->certificates().size()),
                                  static_cast<unsigned>(self->lastResult()));
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("SecTrust", &SecTrust::runtimeClass);

// The caller must hold mutex_. Afterwards lastResult answers Invalid and certificates() returns
// the given list until the next evaluation.
void SecTrust::discardResult() { outcome_.reset(); }

std::vector<SecPolicyRef> SecTrust::policies() const {
  MutexLock lock(mutex_);
  return policies_;
}

void SecTrust::setPolicies(std::vector<SecPolicyRef> policies) {
  MutexLock lock(mutex_);
  policies_ = std::move(policies);
  discardResult();
}

void SecTrust::setAnchors(std::optional<std::vector<SecCertificateRef>> anchors) {
  MutexLock lock(mutex_);
  // An empty list still has a value, so it turns anchors-only on and leaves nothing to trust. Each
  // call overwrites an earlier setAnchorsOnly, so that one has to come second to have an effect.
  anchorsOnly_ = anchors.has_value();
  anchors_ = std::move(anchors);
  discardResult();
}

void SecTrust::setAnchorsOnly(bool anchorsOnly) {
  MutexLock lock(mutex_);
  anchorsOnly_ = anchorsOnly;
  discardResult();
}

bool SecTrust::anchorsOnly() const {
  MutexLock lock(mutex_);
  return anchorsOnly_;
}

void SecTrust::setNetworkFetchAllowed(bool allowed) {
  MutexLock lock(mutex_);
  // The kept result survives, because evaluation does not read this flag.
  networkFetchAllowed_ = allowed;
}

bool SecTrust::networkFetchAllowed() const {
  MutexLock lock(mutex_);
  return networkFetchAllowed_;
}

void SecTrust::setVerifyDate(double unixDate) {
  MutexLock lock(mutex_);
  verifyDate_ = unixDate;
  discardResult();
}

SecTrust::Outcome SecTrust::evaluate() {
  // The lock is held for the whole evaluation: settings cannot change midway, and a second caller
  // waits and then gets the kept outcome.
  MutexLock lock(mutex_);
  // A kept outcome is returned without consulting the clock or the system anchors again.
  if (outcome_) return *outcome_;
  // Works on a copy, because the system anchors may be appended and must not end up in the custom
  // list.
  std::vector<SecCertificateRef> anchors = anchors_.value_or(std::vector<SecCertificateRef>{});
  if (!anchors_ || !anchorsOnly_)
    for (auto& anchor : systemTrustAnchors()) anchors.push_back(std::move(anchor));
  // Read once, so that all policies are judged at the same moment.
  const double date = verifyDate_.value_or(Clock::now());
  // The basic policy stands in for an empty list, so the loop below runs at least once and fills
  // the outcome.
  std::vector<SecPolicyRef> policies = policies_.empty() ? std::vector{SecPolicyCreateBasicX509()} : policies_;
  Outcome worst;
  bool first = true;
  for (const auto& policy : policies) {
    Outcome outcome = verify(given_, *policy, anchors, date);
    // Only a strictly worse result replaces the current one, so on a tie the earlier policy's
    // status and chain stay. With severities 0, 1, 1 the second policy's outcome is reported.
    if (first || severity(outcome.result) > severity(worst.result)) worst = std::move(outcome);
    first = false;
  }
  outcome_ = worst;
  return worst;
}

SecTrustResultType SecTrust::lastResult() const {
  MutexLock lock(mutex_);
  return outcome_ ? outcome_->result : kSecTrustResultInvalid;
}

std::vector<SecCertificateRef> SecTrust::certificates() const {
  MutexLock lock(mutex_);
  return outcome_ ? outcome_->chain : given_;
}

OSStatus SecTrustCreateWithCertificates(const std::vector<SecCertificateRef>& certificates,
                                        const std::vector<SecPolicyRef>& policies, SecTrustRef* trust) {
  // All checks come before the assignment, so a refused call leaves the caller's pointer as it
  // was.
  if (!trust || certificates.empty()) return errSecParam;
  for (const auto& certificate : certificates)
    if (!certificate) return errSecParam;
  for (const auto& policy : policies)
    if (!policy) return errSecParam;
  *trust = make<SecTrust>(certificates, policies);
  return errSecSuccess;
}

OSStatus SecTrustCreateWithCertificates(const SecCertificateRef& certificate, const SecPolicyRef& policy,
                                        SecTrustRef* trust) {
  // A null policy turns into an empty list and so means the basic policy. A null certificate
  // becomes a list holding one null, which the other overload refuses.
  return SecTrustCreateWithCertificates(std::vector{certificate},
                                        policy ? std::vector{policy} : std::vector<SecPolicyRef>{}, trust);
}

OSStatus SecTrustSetPolicies(const SecTrustRef& trust, const std::vector<SecPolicyRef>& policies) {
  if (!trust) return errSecParam;
  // Checked before anything is stored, so a refused call keeps the old policies and the kept
  // result. An empty list is accepted.
  for (const auto& policy : policies)
    if (!policy) return errSecParam;
  trust->setPolicies(policies);
  return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust,
                                       std::optional<std::vector<SecCertificateRef>> anchors) {
  if (!trust) return errSecParam;
  if (anchors)
    for (const auto& anchor : *anchors)
      if (!anchor) return errSecParam;
  trust->setAnchors(std::move(anchors));
  return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef& trust, bool anchorCertificatesOnly) {
  if (!trust) return errSecParam;
  trust->setAnchorsOnly(anchorCertificatesOnly);
  return errSecSuccess;
}

OSStatus SecTrustSetNetworkFetchAllowed(const SecTrustRef& trust, bool allowFetch) {
  if (!trust) return errSecParam;
  trust->setNetworkFetchAllowed(allowFetch);
  return errSecSuccess;
}

OSStatus SecTrustGetNetworkFetchAllowed(const SecTrustRef& trust, bool* allowFetch) {
  if (!trust || !allowFetch) return errSecParam;
  *allowFetch = trust->networkFetchAllowed();
  return errSecSuccess;
}

OSStatus SecTrustSetVerifyDate(const SecTrustRef& trust, Date verifyDate) {
  if (!trust) return errSecParam;
  trust->setVerifyDate(verifyDate.timeIntervalSince1970());
  return errSecSuccess;
}

OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result) {
  // The returned status covers only the arguments: an untrusted chain also returns errSecSuccess,
  // so callers must read the result.
  if (!trust || !result) return errSecParam;
  *result = trust->evaluate().result;
  return errSecSuccess;
}

OSStatus SecTrustGetTrustResult(const SecTrustRef& trust, SecTrustResultType* result) {
  // Does not start an evaluation; the answer is Invalid when no outcome is kept.
  if (!trust || !result) return errSecParam;
  *result = trust->lastResult();
  return errSecSuccess;
}

bool SecTrustEvaluateWithError(const SecTrustRef& trust, ErrorOut error) {
  if (!trust) {
    if (error) *error = Error(NSOSStatusErrorDomain, errSecParam);
    return false;
  }
  SecTrust::Outcome outcome = trust->evaluate();
  if (outcome.status == errSecSuccess) return true;
  if (error) {
    // After a failed check the list is the given one, so its front is the leaf.
    auto chain = trust->certificates();
    std::string name = chain.empty() ? std::string() : SecCertificateCopySubjectSummary(chain.front());
    std::string description;
    switch (outcome.status) {
      case errSecCertificateExpired: description = format("\u201c%s\u201d certificate is expired", name); break;
      case errSecCertificateNotValidYet:
        description = format("\u201c%s\u201d certificate is not yet valid", name);
        break;
      case errSecHostNameMismatch:
        description = format("\u201c%s\u201d certificate name does not match input", name);
        break;
      default: description = format("\u201c%s\u201d certificate is not trusted", name); break;
    }
    PlistDictionary info;
    info.set(NSLocalizedDescriptionKey, description);
    *error = Error(NSOSStatusErrorDomain, outcome.status, std::move(info));
  }
  return false;
}

// The count follows the current state: a lone leaf counts 1 before evaluation and 2 once the
// anchor that issued it completes the path.
std::int64_t SecTrustGetCertificateCount(const SecTrustRef& trust) {
  return trust ? static_cast<std::int64_t>(trust->certificates().size()) : 0;
}

SecCertificateRef SecTrustGetCertificateAtIndex(const SecTrustRef& trust, std::int64_t index) {
  // Negative values are refused before the cast to an unsigned type, where they would turn into
  // huge indexes.
  if (!trust || index < 0) return nullptr;
  auto chain = trust->certificates();
  return static_cast<std::size_t>(index) < chain.size() ? chain[static_cast<std::size_t>(index)] : nullptr;
}

std::vector<SecCertificateRef> SecTrustCopyCertificateChain(const SecTrustRef& trust) {
  return trust ? trust->certificates() : std::vector<SecCertificateRef>{};
}

SecKeyRef SecTrustCopyKey(const SecTrustRef& trust) {
  // Index 0 is the leaf before and after evaluation, since a verified path starts with it.
  auto leaf = SecTrustGetCertificateAtIndex(trust, 0);
  return SecCertificateCopyKey(leaf);
}

}  // namespace pf
