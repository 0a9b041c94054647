#pragma once

// Helpers shared by the block layer, the engine and the C interface.

#include <cerrno>
#include <cstdint>

#include <openssl/crypto.h>

#include "keys/securefile/LWSecureFileTypes.h"
#include "platform/foundation/Status.h"

namespace lwsf {

inline constexpr std::size_t kBlock = LW_SF_BLOCK_SIZE;

inline const LWSecureFileCryptoDriver* driver() { return __atomic_load_n(&cryptoDriver, __ATOMIC_ACQUIRE); }

inline const unsigned char* hmacKey(const unsigned char* keys) { return keys; }
inline const unsigned char* gcmKey(const unsigned char* keys) { return keys + 32; }
inline const unsigned char* cbcKey(const unsigned char* keys) { return keys + 64; }

// Records a failure in the context: the last-error code, and errno when given.
inline int fail(LWSecureFileContext* ctx, int lastError, int error = 0) {
  if (ctx) ctx->lastError = lastError;
  if (error) errno = error;
  return -1;
}
inline int failWith(LWSecureFileContext* ctx, int lastError, const pf::Failure& failure) {
  return fail(ctx, lastError, failure.posixError());
}

// A 96-byte key set on the stack, cleansed when it leaves scope.
struct KeySet {
  unsigned char bytes[LW_SF_KEYSET_LENGTH] = {};
  KeySet() = default;
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;
  ~KeySet() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

inline int hmac(const unsigned char* keys, const unsigned char* data, std::size_t length, unsigned char* out) {
  return driver()->cpGenerateHMAC(out, 32, hmacKey(keys), LW_SF_KEY_LENGTH, data, length) == 0 ? 0 : -1;
}

// Blocks with one IVAC location share a run: physically contiguous cipher
// blocks. The first cipher block after the run that holds N.
inline std::uint64_t runEnd(std::uint64_t n) {
  std::uint64_t end;
  if (n < 30) end = 30;
  else if (n < 3870) end = 30 + ((n - 30) / 128 + 1) * 128;
  else end = 3870 + ((n - 3870) / 128 + 1) * 128;
  return end > LW_SF_MAX_CIPHER_BLOCK + 1 ? LW_SF_MAX_CIPHER_BLOCK + 1 : end;
}

inline std::uint64_t blocksFor(std::uint64_t size) { return (size + kBlock - 1) / kBlock; }

}  // namespace lwsf
