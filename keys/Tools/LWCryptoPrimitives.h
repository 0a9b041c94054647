#pragma once

// The crypto primitives of the library: plain C functions over OpenSSL's
// libcrypto that work on caller-supplied buffers. Each answers 1 for success
// and 0 for failure; they keep no state, never log and never throw. Every
// length is a byte count, and a length of 2147483647 or more is refused.
// Safe to call from any thread.

#include <stddef.h>

#include "base/LWExport.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills `buffer` with `length` bytes from OpenSSL's random generator.
LW_EXPORT int qvRandBytes(unsigned char* buffer, size_t length);

// PBKDF2 with HMAC-SHA1 (RFC 8018): `keyLength` bytes into `output`.
LW_EXPORT int qvPBKDF2(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
                       size_t iterations, size_t keyLength, unsigned char* output);

// AES-256-GCM with an IV of any non-zero length (the whole IV is used) and no
// associated data. The ciphertext is as long as the input; `outputLength`
// may be null. Encryption writes a tag of `tagLength` bytes (1 to 16).
LW_EXPORT int qvaes256gcmEncrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                 const unsigned char* input, size_t inputLength, unsigned char* output,
                                 size_t* outputLength, unsigned char* tag, size_t tagLength);

// The inverse; 0 when the tag does not verify (the output may then hold
// unverified bytes, which the caller must discard).
LW_EXPORT int qvaes256gcmDecrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                 const unsigned char* input, size_t inputLength, unsigned char* output,
                                 size_t* outputLength, const unsigned char* tag, size_t tagLength);

// HMAC-SHA256 (RFC 2104) into a 32-byte `output`.
LW_EXPORT int qvsha256HMAC(const unsigned char* key, size_t keyLength, const unsigned char* input, size_t inputLength,
                           unsigned char* output);

// AES-256-CBC without padding; refused unless the IV is 16 bytes and the
// input a whole number of 16-byte blocks.
LW_EXPORT int qvaes256cbcNoPaddingEncrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                          const unsigned char* input, size_t inputLength, unsigned char* output,
                                          size_t* outputLength);
LW_EXPORT int qvaes256cbcNoPaddingDecrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                          const unsigned char* input, size_t inputLength, unsigned char* output,
                                          size_t* outputLength);

// A fresh P-256 key pair: the public key as a 33-byte compressed point, the
// private scalar in MPI form (4-byte big-endian length, then the magnitude).
// Both buffers are allocated with malloc and owned by the caller (free).
LW_EXPORT int qvecdhGenKeys(unsigned char** publicKey, size_t* publicKeyLength, unsigned char** privateKey,
                            size_t* privateKeyLength);

// ECDH on P-256: the x coordinate of the shared point (32 bytes, no KDF),
// in a buffer allocated with malloc and owned by the caller. The peer point
// may be compressed or uncompressed; one not on the curve is refused.
LW_EXPORT int qvecdhGenSecret(const unsigned char* peerPublicKey, size_t peerPublicKeyLength,
                              const unsigned char* privateKey, size_t privateKeyLength, unsigned char** secret,
                              size_t* secretLength);

#ifdef __cplusplus
}
#endif
