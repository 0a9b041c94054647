/*
 * Hands out OpenSSL algorithm objects, each fetched by the first call that needs it and held in a
 * function-local static, which C++ initialises once even when threads race. A failed fetch is kept
 * too: its null is returned from then on, with no second attempt. Callers share the pointers and
 * must not free them.
 */
#include "keys/Tools/detail/LWOpenSSLHandles.h"

#include <cstring>

namespace lwcrypto {

// Each fetched algorithm is held for the life of the process on purpose:
// it is shared, immutable and safe to use from any thread.

const EVP_CIPHER* aes256Gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

const EVP_CIPHER* aes256Cbc() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

const EVP_CIPHER* aes256Ecb() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  return cipher;
}

const EVP_CIPHER* aes128Ecb() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return cipher;
}

EVP_MAC* hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_KDF* pbkdf2() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
  return kdf;
}

// The first call fetches all six digests, whichever one is asked for. The name must be non-null
// and match exactly, case included: "SHA256" is found, "sha256" is not. Null means an unknown name
// or a digest whose fetch failed.
const EVP_MD* digest(const char* name) {
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha224 = EVP_MD_fetch(nullptr, "SHA224", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  struct Entry {
    const char* name;
    const EVP_MD* md;
  };
  const Entry table[] = {{"MD5", md5},       {"SHA1", sha1},     {"SHA224", sha224},
                         {"SHA256", sha256}, {"SHA384", sha384}, {"SHA512", sha512}};
  for (const Entry& e : table) {
    if (std::strcmp(e.name, name) == 0) return e.md;
  }
  return nullptr;
}

}  // namespace lwcrypto
