#pragma once

// ECIES on P-256 in the form of the OS's
// "eciesEncryptionCofactorX963SHA256AESGCM":
//
//   1. a fresh ephemeral P-256 key pair (E, e) per message;
//   2. Z = the x coordinate of the cofactor ECDH of e and the recipient's
//      public key (P-256 has cofactor 1, so this is plain ECDH), 32 bytes;
//   3. ANSI X9.63 KDF with SHA-256 over Z, shared info = E as an uncompressed
//      point (65 bytes): block i = SHA-256(Z || i as 32-bit big-endian || E),
//      of which the first 16 bytes are the AES-128 key (nothing else is
//      derived);
//   4. AES-128-GCM under that key with an IV of 16 zero bytes, without
//      associated data, 16-byte tag. A zero IV is safe here because each key
//      seals one message only.
//
// The ciphertext is E (65 bytes, 0x04 || X || Y) || AES-GCM ciphertext (as
// long as the plaintext) || tag (16 bytes).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/foundation/SecretBytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace pf::detail {

inline constexpr std::size_t kEciesPointLength = 65;
inline constexpr std::size_t kEciesTagLength = 16;
inline constexpr std::size_t kEciesOverhead = kEciesPointLength + kEciesTagLength;

// False when the key is not a P-256 key or OpenSSL fails.
bool eciesEncrypt(EVP_PKEY* recipientPublicKey, std::span<const std::uint8_t> plaintext,
                  std::vector<std::uint8_t>& ciphertext);
// False for a ciphertext too short, a point not on the curve or a tag that
// does not verify; `plaintext` is then empty (never partly decrypted bytes).
bool eciesDecrypt(EVP_PKEY* recipientPrivateKey, std::span<const std::uint8_t> ciphertext, SecretBytes& plaintext);

// A fresh P-256 key pair (null on failure); the caller frees it.
EVP_PKEY* generateP256Key();
// The public point of a P-256 key, uncompressed (65 bytes); empty on failure.
std::vector<std::uint8_t> p256PublicPoint(EVP_PKEY* key);
// A public key from an uncompressed or compressed P-256 point (null when
// it is not on the curve); the caller frees it.
EVP_PKEY* p256PublicKeyFromPoint(std::span<const std::uint8_t> point);

}  // namespace pf::detail
