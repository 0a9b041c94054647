#pragma once

// The shared C types of the secure files: the per-descriptor context, the
// replaceable crypto driver and the layout constants of the block format.

#include <stddef.h>
#include <stdint.h>

#include "base/LWExport.h"

#ifdef __cplusplus
extern "C" {
#endif

// The size of every physical block and of every cipher block's plaintext.
#define LW_SF_BLOCK_SIZE 4096
// The key set: HMAC key (0..31), GCM key (32..63), CBC key (64..95).
#define LW_SF_KEY_LENGTH 32
#define LW_SF_KEYSET_LENGTH 96
// The largest logical file: cipher blocks 0 to 1,052,445.
#define LW_SF_MAX_CIPHER_BLOCK 1052445ULL
#define LW_SF_MAX_LOGICAL_SIZE 4310818816ULL
#define LW_SF_LAST_PHYSICAL_BLOCK 1060732ULL

// Last-error codes of a descriptor.
enum {
  LWSFErrorNone = 0,
  LWSFErrorKeys = 1,
  LWSFErrorSizeLimit = 2,
  LWSFErrorBeforeStart = 3,
  LWSFErrorNoMemory = 4,
  LWSFErrorIntegrity = 5,
  LWSFErrorBadWhence = 6,
  LWSFErrorIO = 444,
};

// Kinds of physical blocks.
enum {
  LWSFBlockNone = -1,
  LWSFBlockHeader = 0,
  LWSFBlockHMAC = 1,
  LWSFBlockIVAC = 2,
  LWSFBlockCipher = 3,
};

// One record per open secure-file descriptor.
typedef struct LWSecureFileContext {
  int32_t fd;
  int32_t flags;      // as the caller gave them to the open
  int32_t lastError;  // never reset by a successful call
  uint64_t position;
  uint64_t logicalSize;
  struct LWSecureFileContext* next;
  struct LWSecureFileContext** previousLink;
} LWSecureFileContext;

// Nine crypto operations; each answers 0 on success and nonzero on failure.
typedef struct LWSecureFileCryptoDriver {
  int (*cpGetHMACKey)(unsigned char* output, size_t length, const char* groupId);
  int (*cpGetGCMKey)(unsigned char* output, size_t length, const char* groupId);
  int (*cpGetCBCKey)(unsigned char* output, size_t length, const char* groupId);
  int (*cpGenerateRandomNum)(unsigned char* buffer, size_t length);
  int (*cpGenerateHMAC)(unsigned char* output, size_t outputLength, const unsigned char* key, size_t keyLength,
                        const unsigned char* data, size_t dataLength);
  int (*cpCBCEncrypt)(const unsigned char* plaintext, size_t length, const unsigned char* key, size_t keyLength,
                      const unsigned char* iv, size_t ivLength, unsigned char* output, size_t outputLength);
  int (*cpCBCDecrypt)(const unsigned char* ciphertext, size_t length, const unsigned char* key, size_t keyLength,
                      const unsigned char* iv, size_t ivLength, unsigned char* output, size_t outputLength);
  int (*cpGCMEncrypt)(const unsigned char* plaintext, size_t length, const unsigned char* key, size_t keyLength,
                      const unsigned char* iv, size_t ivLength, unsigned char* tag, size_t tagLength,
                      unsigned char* output, size_t outputLength);
  int (*cpGCMDecrypt)(const unsigned char* ciphertext, size_t length, const unsigned char* key, size_t keyLength,
                      const unsigned char* iv, size_t ivLength, const unsigned char* tag, size_t tagLength,
                      unsigned char* output, size_t outputLength);
} LWSecureFileCryptoDriver;

// The 32-byte version constant at offset 32 of every header.
LW_EXPORT extern const unsigned char LW_SEC_FILE_VER[32];

// The active driver (the built-in one until replaced).
LW_EXPORT extern const LWSecureFileCryptoDriver* cryptoDriver;
LW_EXPORT extern const LWSecureFileCryptoDriver LWSecureFileBuiltInCryptoDriver;

#ifdef __cplusplus
}
#endif
