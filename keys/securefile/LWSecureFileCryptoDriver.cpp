// The built-in crypto driver of the secure files: keys from the key master,
// primitives from keys/Tools.

#include <cstring>
#include <string_view>

#include "keys/keymaster/LWKeymaster.h"
#include "keys/securefile/LWSecureFileTypes.h"
#include "keys/Tools/LWCryptoPrimitives.h"

namespace {

// Each purpose has its own identifier, used only when no group id is given. It is the derivation
// input, so changing one would leave existing files written under app keys unreadable.
constexpr std::string_view kHMACKeyIdentifier = "QZ-PLUMB48-KNOT";
constexpr std::string_view kGCMKeyIdentifier = "RV-OWL739-PEN-DUSK";
constexpr std::string_view kCBCKeyIdentifier = "JX-FIG418-ROW-MOTH";

// A group id takes precedence and APPIDENTIFIER is then ignored, so the three key callbacks below
// request the same key for one group and differ only for app keys.
int copyKey(unsigned char* output, size_t length, const char* groupId, std::string_view appIdentifier) {
  auto& keymaster = LWKeymaster::sharedInstance();
  auto key = groupId ? keymaster.derivedSharedKeyWithIdentifier(pf::ByteView(std::string_view(groupId)))
                     : keymaster.derivedAppKeyWithIdentifier(pf::ByteView(appIdentifier));
  // A missing key and an empty one both fail here, before OUTPUT is touched.
  if (!key || key->size() == 0) return 1;
  // The smaller size bounds the copy: with LENGTH 32, a 64-byte key gives its first 32 bytes.
  std::memcpy(output, key->data(), std::min(length, key->size()));
  return 0;
}

int hmacKey(unsigned char* output, size_t length, const char* groupId) {
  return copyKey(output, length, groupId, kHMACKeyIdentifier);
}
int gcmKey(unsigned char* output, size_t length, const char* groupId) {
  return copyKey(output, length, groupId, kGCMKeyIdentifier);
}
int cbcKey(unsigned char* output, size_t length, const char* groupId) {
  return copyKey(output, length, groupId, kCBCKeyIdentifier);
}

// The primitives answer true on success while driver callbacks answer 0, hence the inversion here
// and in the wrappers below.
int random(unsigned char* buffer, size_t length) { return qvRandBytes(buffer, length) ? 0 : 1; }

int hmac(unsigned char* output, size_t outputLength, const unsigned char* key, size_t keyLength,
         const unsigned char* data, size_t dataLength) {
  // A SHA-256 HMAC is 32 bytes and the primitive is not told the size of OUTPUT, so this check is
  // what prevents an overrun.
  if (outputLength != 32) return 1;
  return qvsha256HMAC(key, keyLength, data, dataLength, output) ? 0 : 1;
}

int cbcEncrypt(const unsigned char* plaintext, size_t length, const unsigned char* key, size_t keyLength,
               const unsigned char* iv, size_t ivLength, unsigned char* output, size_t outputLength) {
  // The key goes on without its length, so it must be exactly the 32 bytes AES-256 reads. Without
  // padding the ciphertext is as long as the plaintext.
  if (keyLength != 32 || outputLength != length) return 1;
  size_t written = 0;
  return qvaes256cbcNoPaddingEncrypt(iv, ivLength, key, plaintext, length, output, &written) ? 0 : 1;
}

int cbcDecrypt(const unsigned char* ciphertext, size_t length, const unsigned char* key, size_t keyLength,
               const unsigned char* iv, size_t ivLength, unsigned char* output, size_t outputLength) {
  if (keyLength != 32 || outputLength != length) return 1;
  size_t written = 0;
  return qvaes256cbcNoPaddingDecrypt(iv, ivLength, key, ciphertext, length, output, &written) ? 0 : 1;
}

// The tag is returned apart from the ciphertext, so a block keeps its size on disk; writeRun
// stores IV and tag together as a 32-byte table entry.
int gcmEncrypt(const unsigned char* plaintext, size_t length, const unsigned char* key, size_t keyLength,
               const unsigned char* iv, size_t ivLength, unsigned char* tag, size_t tagLength, unsigned char* output,
               size_t outputLength) {
  if (keyLength != 32 || outputLength != length) return 1;
  return qvaes256gcmEncrypt(iv, ivLength, key, plaintext, length, output, nullptr, tag, tagLength) ? 0 : 1;
}

// A tag mismatch gives 1. OUTPUT must not be used then: LWSFRead wipes a whole block it had
// decrypted straight into the caller's buffer.
int gcmDecrypt(const unsigned char* ciphertext, size_t length, const unsigned char* key, size_t keyLength,
               const unsigned char* iv, size_t ivLength, const unsigned char* tag, size_t tagLength,
               unsigned char* output, size_t outputLength) {
  if (keyLength != 32 || outputLength != length) return 1;
  return qvaes256gcmDecrypt(iv, ivLength, key, ciphertext, length, output, nullptr, tag, tagLength) ? 0 : 1;
}

}  // namespace

// The entries are positional and several share a signature, so swapping two, such as gcmKey and
// cbcKey, would still compile.
const LWSecureFileCryptoDriver LWSecureFileBuiltInCryptoDriver = {
    hmacKey, gcmKey, cbcKey, random, hmac, cbcEncrypt, cbcDecrypt, gcmEncrypt, gcmDecrypt,
};

// Only the table is const; the pointer can be set to another driver.
const LWSecureFileCryptoDriver* cryptoDriver = &LWSecureFileBuiltInCryptoDriver;
