#pragma once

// Keys of the security services ("SecKey", a runtime object): the Secure
// Enclave's keys, the public keys of certificates and the private keys of
// imported identities. A private key's bytes never leave it: there is no
// external representation of one, and its description names only its kind.

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

class PF_EXPORT SecKey : public Object {
 public:
  // Takes the reference. `tag` is an enclave key's application tag, `point`
  // its public point; both empty for other keys.
  SecKey(EVP_PKEY* key, bool isPrivate, std::string tag = {}, std::vector<std::uint8_t> point = {});
  ~SecKey() override;
  SecKey(const SecKey&) = delete;
  SecKey& operator=(const SecKey&) = delete;

  static Class* runtimeClass();

  bool isPrivate() const { return private_; }
  const std::string& applicationTag() const { return tag_; }
  // An enclave key's public point, uncompressed (65 bytes):
  // SecKeyCopyExternalRepresentation of its public half.
  const std::vector<std::uint8_t>& publicPoint() const { return point_; }
  // The OpenSSL object, owned by this key (for TLS stacks that take one).
  EVP_PKEY* evpKey() const { return key_; }

 private:
  EVP_PKEY* key_;
  bool private_;
  std::string tag_;
  std::vector<std::uint8_t> point_;
};

using SecKeyRef = std::shared_ptr<SecKey>;

// A public key's SubjectPublicKeyInfo (DER); empty for a private key.
PF_EXPORT Bytes SecKeyCopySubjectPublicKeyInfo(const SecKeyRef& key);

}  // namespace pf
