#pragma once

// Digests, HMACs, AES-ECB and the GCM bundle on any bytes. The receiver of
// each call is its first argument. Digests and HMACs are ordinary data;
// decrypted bytes are secret. A refusal is an empty optional.

#include "keys/Tools/LWCryptoTypes.h"

#include <optional>

LWBytes lw_md5(LWByteView data);     // 16 bytes
LWBytes lw_sha1(LWByteView data);    // 20 bytes
LWBytes lw_sha224(LWByteView data);  // 28 bytes
LWBytes lw_sha256(LWByteView data);  // 32 bytes
LWBytes lw_sha384(LWByteView data);  // 48 bytes
LWBytes lw_sha512(LWByteView data);  // 64 bytes

// HMACs under a key of any length.
std::optional<LWBytes> lw_hmacMD5WithKey(LWByteView data, LWByteView key);
std::optional<LWBytes> lw_hmacSHA1WithKey(LWByteView data, LWByteView key);
std::optional<LWBytes> lw_hmacSHA224WithKey(LWByteView data, LWByteView key);
std::optional<LWBytes> lw_hmacSHA256WithKey(LWByteView data, LWByteView key);
std::optional<LWBytes> lw_hmacSHA384WithKey(LWByteView data, LWByteView key);
std::optional<LWBytes> lw_hmacSHA512WithKey(LWByteView data, LWByteView key);

// AES-256-ECB with PKCS#7 padding under the key's first 32 bytes; refused for
// a shorter key. The ciphertext is 16 * (n / 16 + 1) bytes long.
std::optional<LWBytes> lw_aesEncryptWithKey(LWByteView data, LWByteView key);
// The inverse; refused for a short key, a partial block or bad padding.
std::optional<LWSecretBytes> lw_aesDecryptWithKey(LWByteView data, LWByteView key);
// AES-128-ECB decryption without padding under the key's first 16 bytes.
std::optional<LWSecretBytes> lw_aesDecryptWithKey128(LWByteView data, LWByteView key);

// The GCM bundle of LWAES256GCMEncryptBundle / LWAES256GCMDecryptBundle.
std::optional<LWSealedBytes> lw_aes256gcmEncryptBundleWithKey(LWByteView data, LWByteView key);
std::optional<LWSecretBytes> lw_aes256gcmDecryptBundleWithKey(LWByteView data, LWByteView key);
