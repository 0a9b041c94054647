/*
 * Wraps C-style crypto functions, which report success as 1 and write through pointers, in
 * functions that return owned buffers or nullopt. Random bytes, derived keys, MACs, decrypted
 * plaintext and private keys are held in LWSecretBytes, while sealed bundles and public keys use
 * ordinary byte types. The encrypt and decrypt functions share one bundle layout, IV then tag then
 * ciphertext, so a change to one must be matched in the other.
 */
#include "keys/Tools/LWCryptoData.h"

#include "keys/Tools/LWCryptoPrimitives.h"
#include "keys/Tools/detail/LWOpenSSLHandles.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {

const char* chars(pf::ByteView bytes) { return reinterpret_cast<const char*>(bytes.data()); }

}  // namespace

std::optional<LWSecretBytes> LWRandBytes(std::size_t length) {
  // The length is checked before the allocation, so a refused length never reserves memory.
  if (!lwcrypto::acceptableLength(length)) return std::nullopt;
  LWSecretBytes bytes = LWSecretBytes::forOverwrite(length);
  if (qvRandBytes(bytes.data(), length) != 1) return std::nullopt;
  return bytes;
}

std::optional<LWSecretBytes> LWPBKDF2(pf::ByteView password, pf::ByteView salt, std::size_t iterations,
                                      std::size_t keyLength) {
  // Zero has its own test because a derived key without bytes is no use to a caller.
  if (keyLength == 0 || !lwcrypto::acceptableLength(keyLength)) return std::nullopt;
  LWSecretBytes key = LWSecretBytes::forOverwrite(keyLength);
  if (qvPBKDF2(chars(password), password.size(), salt.data(), salt.size(), iterations, keyLength, key.data()) != 1) {
    return std::nullopt;
  }
  return key;
}

std::optional<LWSecretBytes> LWSHA256HMAC(pf::ByteView key, pf::ByteView data) {
  // 32 bytes is the full output size of SHA-256.
  LWSecretBytes mac = LWSecretBytes::forOverwrite(32);
  if (qvsha256HMAC(key.data(), key.size(), data.data(), data.size(), mac.data()) != 1) {
    return std::nullopt;
  }
  return mac;
}

std::optional<LWSealedBytes> LWAES256GCMEncryptBundle(pf::ByteView key, pf::ByteView plaintext) {
  // Empty plaintext is refused to match the decrypt side, which rejects a bundle that holds no
  // ciphertext.
  if (key.size() != LWGCMBundleKeyLength || plaintext.empty()) return std::nullopt;
  // The one allocation: the bundle at its final size. The cipher writes the
  // ciphertext straight into it, so the plaintext is never copied. Ordinary
  // data that cannot be allocated is a refusal, not an exception.
  LWSealedBytes bundle;
  try {
    bundle.resize(plaintext.size() + LWGCMBundleOverhead);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // These pointers stay valid because the bundle already has its final size; a later resize could
  // move the buffer.
  std::uint8_t* iv = bundle.data();
  std::uint8_t* tag = iv + LWGCMBundleIVLength;
  std::uint8_t* ciphertext = tag + LWGCMBundleTagLength;
  // The IV is drawn anew for each bundle, since GCM loses both secrecy and authenticity when an IV
  // repeats under one key. The || order ensures it is filled before the cipher reads it.
  if (qvRandBytes(iv, LWGCMBundleIVLength) != 1 ||
      qvaes256gcmEncrypt(iv, LWGCMBundleIVLength, key.data(), plaintext.data(), plaintext.size(), ciphertext, nullptr,
                         tag, LWGCMBundleTagLength) != 1) {
    return std::nullopt;
  }
  return bundle;
}

std::optional<LWSecretBytes> LWAES256GCMDecryptBundle(pf::ByteView key, pf::ByteView bundle) {
  // The size test also protects the subtraction below from wrapping around. A bundle of overhead +
  // 5 bytes leaves a length of 5, while one of exactly the overhead is refused.
  if (key.size() != LWGCMBundleKeyLength || bundle.size() <= LWGCMBundleOverhead) return std::nullopt;
  const std::uint8_t* iv = bundle.data();
  const std::uint8_t* tag = iv + LWGCMBundleIVLength;
  const std::uint8_t* ciphertext = tag + LWGCMBundleTagLength;
  const std::size_t length = bundle.size() - LWGCMBundleOverhead;
  // Unverified plaintext is wiped with the buffer when the tag fails.
  LWSecretBytes plaintext = LWSecretBytes::forOverwrite(length);
  if (qvaes256gcmDecrypt(iv, LWGCMBundleIVLength, key.data(), ciphertext, length, plaintext.data(), nullptr, tag,
                         LWGCMBundleTagLength) != 1) {
    return std::nullopt;
  }
  return plaintext;
}

bool LWECDHGenKeys(pf::Bytes* publicKey, LWSecretBytes* privateKey) {
  if (publicKey == nullptr || privateKey == nullptr) return false;
  unsigned char* pub = nullptr;
  unsigned char* priv = nullptr;
  std::size_t pubLength = 0;
  std::size_t privLength = 0;
  // The caller's outputs are not written until this has succeeded, so a failed generation leaves
  // them as they were.
  if (qvecdhGenKeys(&pub, &pubLength, &priv, &privLength) != 1) return false;
  // The private key's buffer is taken over as it is, so that it is wiped.
  LWSecretBytes secret = LWSecretBytes::adoptMalloced(priv, privLength);
  // The public key is copied into the output, so the malloc'd original must still be freed, and
  // the unique_ptr does that even if the copy throws.
  std::unique_ptr<unsigned char, decltype(&std::free)> point(pub, &std::free);
  *publicKey = pf::Bytes(pub, pubLength);
  *privateKey = std::move(secret);
  return true;
}

std::optional<LWSecretBytes> LWECDHGenSecret(pf::ByteView peerPublicKey, pf::ByteView privateKey) {
  unsigned char* secret = nullptr;
  std::size_t length = 0;
  if (qvecdhGenSecret(peerPublicKey.data(), peerPublicKey.size(), privateKey.data(), privateKey.size(), &secret,
                      &length) != 1) {
    return std::nullopt;
  }
  // The returned object takes over the malloc'd buffer itself, so no second copy of the shared
  // secret is left behind.
  return LWSecretBytes::adoptMalloced(secret, length);
}
