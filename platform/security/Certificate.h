#pragma once

// Certificates of the security services in the OS's C-function shapes over
// OpenSSL: runtime objects ("SecCertificate") held through pf::Id, so they
// travel through messages and collections like the OS's own.
//
//   pf::SecCertificateRef certificate = pf::SecCertificateCreateWithData(der);  // null when not DER
//   pf::Id data = pf::SecCertificateCopyData(certificate);                      // an NSData
//   std::string name = pf::SecCertificateCopySubjectSummary(certificate);

#include <openssl/types.h>

#include <memory>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"
#include "platform/security/Key.h"

namespace pf {

class Class;

// One X.509 certificate, immutable.
class PF_EXPORT SecCertificate : public Object {
 public:
  explicit SecCertificate(X509* certificate);  // takes the reference
  ~SecCertificate() override;

  static Class* runtimeClass();

  // The OpenSSL object, owned by this certificate.
  X509* x509() const { return certificate_; }
  const Bytes& der() const { return der_; }

 private:
  X509* certificate_;
  Bytes der_;
};

using SecCertificateRef = std::shared_ptr<SecCertificate>;

// Null unless the bytes are exactly one DER-encoded X.509 certificate.
PF_EXPORT SecCertificateRef SecCertificateCreateWithData(ByteView der);
// The DER bytes as an NSData; null for a null certificate.
PF_EXPORT Id SecCertificateCopyData(const SecCertificateRef& certificate);
// A human-readable summary of the subject: its common name, else its first
// DNS name or e-mail address, else its organization; empty when it has none.
PF_EXPORT std::string SecCertificateCopySubjectSummary(const SecCertificateRef& certificate);
// The certificate's public key; null when OpenSSL cannot read it.
PF_EXPORT SecKeyRef SecCertificateCopyKey(const SecCertificateRef& certificate);

}  // namespace pf
