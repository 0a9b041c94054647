#pragma once

// Data-level crypto over the primitives. Every secret result (random bytes,
// derived keys, MACs, plaintext, private keys, shared secrets) comes back in
// LWSecretBytes. A refusal is an empty optional (or false); nothing throws
// except an allocation failure of a secret buffer, nothing logs.

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"

#include <cstddef>
#include <optional>

// Sizes of the GCM bundle: IV || tag || ciphertext.
inline constexpr std::size_t LWGCMBundleIVLength = 32;
inline constexpr std::size_t LWGCMBundleTagLength = 16;
inline constexpr std::size_t LWGCMBundleOverhead = LWGCMBundleIVLength + LWGCMBundleTagLength;
inline constexpr std::size_t LWGCMBundleKeyLength = 32;

// `length` bytes from the random generator.
LW_EXPORT std::optional<LWSecretBytes> LWRandBytes(std::size_t length);

// PBKDF2-HMAC-SHA1 of `keyLength` bytes.
LW_EXPORT std::optional<LWSecretBytes> LWPBKDF2(pf::ByteView password, pf::ByteView salt, std::size_t iterations,
                                                std::size_t keyLength);

// HMAC-SHA256 of `data` under `key` (any length, empty included): 32 bytes.
LW_EXPORT std::optional<LWSecretBytes> LWSHA256HMAC(pf::ByteView key, pf::ByteView data);

// Seals `plaintext` (at least 1 byte) under a 32-byte key as a GCM bundle:
// a fresh random 32-byte IV, the 16-byte tag, the ciphertext.
LW_EXPORT std::optional<LWSealedBytes> LWAES256GCMEncryptBundle(pf::ByteView key, pf::ByteView plaintext);

// Opens a GCM bundle (at least 49 bytes) under a 32-byte key.
LW_EXPORT std::optional<LWSecretBytes> LWAES256GCMDecryptBundle(pf::ByteView key, pf::ByteView bundle);

// A fresh P-256 key pair: the compressed public point (33 bytes) and the
// private scalar in MPI form. False when either pointer is null or
// generation fails; the outputs are then untouched.
LW_EXPORT bool LWECDHGenKeys(pf::Bytes* publicKey, LWSecretBytes* privateKey);

// The 32-byte ECDH secret of a peer's public point and our private key.
LW_EXPORT std::optional<LWSecretBytes> LWECDHGenSecret(pf::ByteView peerPublicKey, pf::ByteView privateKey);
