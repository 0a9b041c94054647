#pragma once

// Trust evaluation in the OS's C-function shapes, over OpenSSL's chain
// verification. A trust object ("SecTrust", a runtime object) holds the
// certificates to judge (leaf first, then any intermediates the peer sent),
// its policies, its anchors and a verification date:
//
//   pf::SecTrustRef trust;
//   pf::SecTrustCreateWithCertificates({leaf, intermediate}, {pf::SecPolicyCreateSSL(true, "api.example.com")}, &trust);
//   pf::SecTrustSetAnchorCertificates(trust, std::vector{pinned});   // also makes the trust anchors-only
//   pf::SecTrustSetNetworkFetchAllowed(trust, false);
//   pf::SecTrustResultType result;
//   pf::SecTrustEvaluate(trust, &result);   // kSecTrustResultUnspecified when trusted
//
// Anchors. Without custom anchors an evaluation trusts the system anchors:
// the stand-in OS ships none, so those are exactly what the test put on the
// device (TrustAnchors.h). Setting custom anchors makes the trust
// anchors-only, as on the OS; SecTrustSetAnchorCertificatesOnly(trust, false)
// adds the system anchors back, and setting no anchors (std::nullopt)
// restores the system anchors alone. Any anchor is trusted as it stands,
// whether or not it is self-signed (a pinned leaf or intermediate anchors
// the chain that reaches it).
//
// Network fetch. The stand-in never fetches missing intermediates or
// revocation data; the flag is kept and answered, nothing more.
//
// Dates. Validity is checked at the verification date, by default the
// platform clock's now at the time of evaluation (virtual in tests).
//
// Results. Trusted: kSecTrustResultUnspecified (there are no user trust
// settings, so never Proceed or Deny). An expired or not yet valid
// certificate, a name mismatch, a chain that reaches no anchor or a
// certificate not meant for the policy's purpose:
// kSecTrustResultRecoverableTrustFailure. A bad signature or a malformed or
// revoked certificate: kSecTrustResultFatalTrustFailure. Changing anchors,
// policies or the date discards the previous result.
//
// Chain. After an evaluation that reached an anchor, the certificates are the
// verified path from the leaf to the anchor, followed by any given
// certificate the path did not use: a pinned self-signed leaf alone is a
// chain of one, the same leaf sent with an intermediate a chain of two, a
// leaf issued by the pinned certificate a chain of two (leaf, anchor). A
// pin check that wants exactly one certificate thus sees everything the
// peer sent. Before an evaluation, or after one that failed, the
// certificates are those given.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/objects/Data.h"
#include "platform/security/Certificate.h"
#include "platform/security/Policy.h"
#include "platform/security/SecStatus.h"

namespace pf {

class Class;

enum SecTrustResultType : std::uint32_t {
  kSecTrustResultInvalid = 0,
  kSecTrustResultProceed = 1,
  kSecTrustResultConfirm = 2,
  kSecTrustResultDeny = 3,
  kSecTrustResultUnspecified = 4,
  kSecTrustResultRecoverableTrustFailure = 5,
  kSecTrustResultFatalTrustFailure = 6,
  kSecTrustResultOtherError = 7,
};

class PF_EXPORT SecTrust : public Object {
 public:
  SecTrust(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies);

  static Class* runtimeClass();

  // What one evaluation decided.
  struct Outcome {
    SecTrustResultType result = kSecTrustResultInvalid;
    OSStatus status = errSecSuccess;       // errSecSuccess when trusted
    std::vector<SecCertificateRef> chain;  // see the chain rule above
  };

  // The settings, under the object's lock; any change discards the result.
  std::vector<SecPolicyRef> policies() const;
  void setPolicies(std::vector<SecPolicyRef> policies);
  void setAnchors(std::optional<std::vector<SecCertificateRef>> anchors);
  void setAnchorsOnly(bool anchorsOnly);
  bool anchorsOnly() const;
  void setNetworkFetchAllowed(bool allowed);
  bool networkFetchAllowed() const;
  void setVerifyDate(double unixDate);

  // Evaluates now unless a result is kept.
  Outcome evaluate();
  // The kept result (kSecTrustResultInvalid before an evaluation).
  SecTrustResultType lastResult() const;
  // The evaluated chain, or the given certificates (see above).
  std::vector<SecCertificateRef> certificates() const;

 private:
  void discardResult() PF_REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::vector<SecCertificateRef> given_ PF_GUARDED_BY(mutex_);
  std::vector<SecPolicyRef> policies_ PF_GUARDED_BY(mutex_);
  std::optional<std::vector<SecCertificateRef>> anchors_ PF_GUARDED_BY(mutex_);
  bool anchorsOnly_ PF_GUARDED_BY(mutex_) = false;
  bool networkFetchAllowed_ PF_GUARDED_BY(mutex_) = true;
  std::optional<double> verifyDate_ PF_GUARDED_BY(mutex_);
  std::optional<Outcome> outcome_ PF_GUARDED_BY(mutex_);
};

using SecTrustRef = std::shared_ptr<SecTrust>;

// errSecParam for no certificates, a null certificate or policy, or a null
// out-parameter. No policy means the basic X.509 policy.
PF_EXPORT OSStatus SecTrustCreateWithCertificates(const std::vector<SecCertificateRef>& certificates,
                                                  const std::vector<SecPolicyRef>& policies, SecTrustRef* trust);
PF_EXPORT OSStatus SecTrustCreateWithCertificates(const SecCertificateRef& certificate, const SecPolicyRef& policy,
                                                  SecTrustRef* trust);
PF_EXPORT OSStatus SecTrustSetPolicies(const SecTrustRef& trust, const std::vector<SecPolicyRef>& policies);
// std::nullopt: the system anchors again, and anchors-only off.
PF_EXPORT OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust,
                                                 std::optional<std::vector<SecCertificateRef>> anchors);
PF_EXPORT OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef& trust, bool anchorCertificatesOnly);
PF_EXPORT OSStatus SecTrustSetNetworkFetchAllowed(const SecTrustRef& trust, bool allowFetch);
PF_EXPORT OSStatus SecTrustGetNetworkFetchAllowed(const SecTrustRef& trust, bool* allowFetch);
PF_EXPORT OSStatus SecTrustSetVerifyDate(const SecTrustRef& trust, Date verifyDate);
PF_EXPORT OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result);
PF_EXPORT OSStatus SecTrustGetTrustResult(const SecTrustRef& trust, SecTrustResultType* result);
// YES when trusted; else the error (NSOSStatusErrorDomain, the failure's
// status, a description naming the leaf).
PF_EXPORT bool SecTrustEvaluateWithError(const SecTrustRef& trust, ErrorOut error);
PF_EXPORT std::int64_t SecTrustGetCertificateCount(const SecTrustRef& trust);
// Null outside the chain.
PF_EXPORT SecCertificateRef SecTrustGetCertificateAtIndex(const SecTrustRef& trust, std::int64_t index);
PF_EXPORT std::vector<SecCertificateRef> SecTrustCopyCertificateChain(const SecTrustRef& trust);
// The leaf's public key.
PF_EXPORT SecKeyRef SecTrustCopyKey(const SecTrustRef& trust);

}  // namespace pf
