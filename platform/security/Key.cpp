/*
 * Gives an OpenSSL key a runtime object that frees it on destruction, describes it by kind, type
 * and size without key material, and exports a public key's SubjectPublicKeyInfo.
 */
#include "platform/security/Key.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/foundation/Format.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

SecKey::SecKey(EVP_PKEY* key, bool isPrivate, std::string tag, std::vector<std::uint8_t> point)
    : key_(key), private_(isPrivate), tag_(std::move(tag)), point_(std::move(point)) {}

SecKey::~SecKey() { EVP_PKEY_free(key_); }

Class* SecKey::runtimeClass() {
  static Class* cls =
      ClassBuilder("SecKey")
          .native<SecKey>()
          .method(msg::NSObject::description,
                  [](SecKey* self, Sel) -> std::string {
                    return format("<SecKey %s %s, %d bits>", self->isPrivate() ? "private" : "public",
                                  EVP_PKEY_get0_type_name(self->evpKey()), EVP_PKEY_get_bits(self->evpKey()));
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("SecKey", &SecKey::runtimeClass);

Bytes SecKeyCopySubjectPublicKeyInfo(const SecKeyRef& key) {
  // A private key is refused although OpenSSL could encode its public half, so callers need a
  // public SecKey, such as the one SecCertificateCopyKey returns.
  if (!key || key->isPrivate()) return {};
  unsigned char* data = nullptr;
  // With data null, i2d_PUBKEY allocates the buffer itself, so it is freed once copied.
  int length = i2d_PUBKEY(key->evpKey(), &data);
  if (length <= 0) return {};
  Bytes bytes(data, static_cast<std::size_t>(length));
  OPENSSL_free(data);
  return bytes;
}

}  // namespace pf
