#pragma once

// An identity ("SecIdentity", a runtime object): a certificate with the
// private key of its public key, as a PKCS#12 import hands it out and as a
// client-certificate credential carries it.

#include <memory>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"
#include "platform/security/Certificate.h"
#include "platform/security/Key.h"
#include "platform/security/SecStatus.h"

namespace pf {

class Class;

class PF_EXPORT SecIdentity : public Object {
 public:
  SecIdentity(SecCertificateRef certificate, SecKeyRef privateKey)
      : certificate_(std::move(certificate)), privateKey_(std::move(privateKey)) {}

  static Class* runtimeClass();

  const SecCertificateRef& certificate() const { return certificate_; }
  const SecKeyRef& privateKey() const { return privateKey_; }

 private:
  SecCertificateRef certificate_;
  SecKeyRef privateKey_;
};

using SecIdentityRef = std::shared_ptr<SecIdentity>;

// errSecParam for a null identity or out-parameter.
PF_EXPORT OSStatus SecIdentityCopyCertificate(const SecIdentityRef& identity, SecCertificateRef* certificate);
PF_EXPORT OSStatus SecIdentityCopyPrivateKey(const SecIdentityRef& identity, SecKeyRef* privateKey);

}  // namespace pf
