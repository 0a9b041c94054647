#pragma once

// Owning handles for the OpenSSL objects that the primitives create, so that
// each one is freed on every path, and the algorithm objects that they fetch
// once per process (fetching by name on every call is slow in OpenSSL 3).

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <climits>
#include <cstddef>
#include <memory>

namespace lwcrypto {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using SecretBignum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;

// Algorithms fetched from the default library context on first use and kept
// for the life of the process; null when the provider does not offer them.
const EVP_CIPHER* aes256Gcm();
const EVP_CIPHER* aes256Cbc();
const EVP_CIPHER* aes256Ecb();
const EVP_CIPHER* aes128Ecb();
EVP_MAC* hmac();
EVP_KDF* pbkdf2();
const EVP_MD* digest(const char* name);

// The primitives answer 0 on failure and leave no trace: whatever OpenSSL
// pushed onto the thread's error queue during the call is dropped on return.
class ErrorQueueGuard {
 public:
  ErrorQueueGuard() noexcept { ERR_set_mark(); }
  ~ErrorQueueGuard() { ERR_pop_to_mark(); }
  ErrorQueueGuard(const ErrorQueueGuard&) = delete;
  ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// The AES block, in bytes.
inline constexpr std::size_t kAesBlockLength = 16;

// Non-null stand-in for an empty buffer that OpenSSL insists on reading.
inline constexpr unsigned char kEmpty[1] = {0};

// Lengths the primitives accept: below 2^31 - 1.
inline bool acceptableLength(std::size_t length) noexcept { return length < static_cast<std::size_t>(INT_MAX); }

}  // namespace lwcrypto
