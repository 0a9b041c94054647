#pragma once

// The client certificates the administrator gives through the app
// configuration ("QV_LW_CLIENT_CERT_<n>" with its "_RULE" and
// "_QV_CERT_PW" companions), and the answer to which credential, if any,
// belongs to a URL. The rule list is rebuilt under the engine lock and read
// without it on URL-loading threads, so it is replaced whole, never changed
// in place; each rule caches its credential once made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/security/Identity.h"
#include "platform/security/SecStatus.h"
#include "platform/security/Trust.h"

// A client credential: the identity, no intermediate certificates, kept
// for the session.
struct LW_EXPORT LWURLCredential {
  pf::SecIdentityRef identity;
  std::vector<pf::SecCertificateRef> certificates;
  enum class Persistence { ForSession } persistence = Persistence::ForSession;
};

class LW_EXPORT LWCertRule {
 public:
  static std::shared_ptr<LWCertRule> certRuleWithMatchingRule(std::optional<std::string> matchingRule,
                                                              std::string encodedCert,
                                                              std::optional<std::string> certPassword);
  const std::optional<std::string>& matchingRule() const { return matchingRule_; }
  const std::string& encodedCert() const { return encodedCert_; }
  std::shared_ptr<const LWURLCredential> credential() const { return std::atomic_load(&credential_); }
  void setCredential(std::shared_ptr<const LWURLCredential> credential) { std::atomic_store(&credential_, credential); }
  const std::optional<std::string>& certPassword() const { return certPassword_; }

 private:
  std::optional<std::string> matchingRule_;
  std::string encodedCert_;
  std::optional<std::string> certPassword_;
  std::shared_ptr<const LWURLCredential> credential_;
};

class LW_EXPORT LWCertTools {
 public:
  using Rules = std::vector<std::shared_ptr<LWCertRule>>;

  static LWCertTools& sharedInstance();

  // Rebuilds the rules from the full app configuration, ordered by
  // certificate number (so equal scores are settled the same way always).
  void receiveNewInternalAppConfig(const pf::Plist& internalConfig);
  std::shared_ptr<const Rules> certRules() const { return std::atomic_load(&rules_); }
  // The best-scoring rule's credential for URL, or nothing.
  std::shared_ptr<const LWURLCredential> credentialForURLRequest(const std::optional<pf::URL>& url) const;
  static std::uint64_t scoreMatchBetweenRequestScheme(const std::string& scheme, const std::string& host,
                                                      const std::string& path, const std::string& matchingRule);

 private:
  std::shared_ptr<const Rules> rules_ = std::make_shared<Rules>();
};

// Imports a PKCS#12 bundle; the first item's identity and trust for each
// non-null out. 0, or -26275 for any failure.
extern "C" LW_EXPORT pf::OSStatus qvlw_extractIdentityAndTrust(pf::ByteView pkcs12, const std::string* password,
                                                               pf::SecIdentityRef* identity, pf::SecTrustRef* trust);
