#pragma once

// Digests, HMACs, AES-ECB and the GCM bundle on any bytes. The receiver of
// each call is its first argument. Digests and HMACs are ordinary data;
// decrypted bytes are secret. A refusal is an empty optional.

#include "base/LWExport.h"
#include "keys/Tools/LWCryptoTypes.h"

#include <optional>

LW_EXPORT pf::Bytes lw_md5(pf::ByteView data);     // 16 bytes
LW_EXPORT pf::Bytes lw_sha1(pf::ByteView data);    // 20 bytes
LW_EXPORT pf::Bytes lw_sha224(pf::ByteView data);  // 28 bytes
LW_EXPORT pf::Bytes lw_sha256(pf::ByteView data);  // 32 bytes
LW_EXPORT pf::Bytes lw_sha384(pf::ByteView data);  // 48 bytes
LW_EXPORT pf::Bytes lw_sha512(pf::ByteView data);  // 64 bytes

// HMACs under a key of any length.
LW_EXPORT std::optional<pf::Bytes> lw_hmacMD5WithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<pf::Bytes> lw_hmacSHA1WithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<pf::Bytes> lw_hmacSHA224WithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<pf::Bytes> lw_hmacSHA256WithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<pf::Bytes> lw_hmacSHA384WithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<pf::Bytes> lw_hmacSHA512WithKey(pf::ByteView data, pf::ByteView key);

// AES-256-ECB with PKCS#7 padding under the key's first 32 bytes; refused for
// a shorter key. The ciphertext is 16 * (n / 16 + 1) bytes long.
LW_EXPORT std::optional<pf::Bytes> lw_aesEncryptWithKey(pf::ByteView data, pf::ByteView key);
// The inverse; refused for a short key, a partial block or bad padding.
LW_EXPORT std::optional<LWSecretBytes> lw_aesDecryptWithKey(pf::ByteView data, pf::ByteView key);
// AES-128-ECB decryption without padding under the key's first 16 bytes.
LW_EXPORT std::optional<LWSecretBytes> lw_aesDecryptWithKey128(pf::ByteView data, pf::ByteView key);

// The GCM bundle of LWAES256GCMEncryptBundle / LWAES256GCMDecryptBundle.
LW_EXPORT std::optional<LWSealedBytes> lw_aes256gcmEncryptBundleWithKey(pf::ByteView data, pf::ByteView key);
LW_EXPORT std::optional<LWSecretBytes> lw_aes256gcmDecryptBundleWithKey(pf::ByteView data, pf::ByteView key);
