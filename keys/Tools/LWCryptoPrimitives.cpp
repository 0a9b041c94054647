/*
 * Wraps OpenSSL's EVP interface in plain C calls for random bytes, key derivation, message
 * authentication, AES-256 in two modes, and P-256 key generation and agreement. Arguments are
 * checked before the algorithm runs, and OpenSSL objects sit in owning handles, so an early return
 * releases them. Both directions of a cipher mode share one helper and differ in a flag. The two
 * ECDH functions are linked by the private scalar's encoding: key generation writes the MPI form
 * that secret derivation later parses. They set the caller's output pointers only when nothing can
 * fail any more.
 */
#include "keys/Tools/LWCryptoPrimitives.h"

#include "keys/Tools/detail/LWOpenSSLHandles.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>

using namespace lwcrypto;

namespace {

constexpr std::size_t kGcmMaxTagLength = 16;
// The longest IV that OpenSSL's GCM takes.
constexpr std::size_t kGcmMaxIvLength = 128;
constexpr std::size_t kSha256Length = 32;
// A P-256 scalar in bytes.
constexpr std::size_t kP256ScalarLength = 32;
const char kP256[] = "P-256";

// Runs one whole message through GCM in a fixed order: cipher, IV length, key and IV, data,
// finish. The tag is supplied just before finishing when decrypting and fetched just after it when
// encrypting.
int gcmCrypt(bool encrypt, const unsigned char* iv, size_t ivLength, const unsigned char* key,
             const unsigned char* input, size_t inputLength, unsigned char* output, size_t* outputLength,
             unsigned char* tag, size_t tagLength) {
  // An empty input may come with null input and output pointers; only a non-empty one needs both.
  // The length check also keeps the later cast to int lossless.
  if (iv == nullptr || ivLength == 0 || ivLength > kGcmMaxIvLength || key == nullptr ||
      !acceptableLength(inputLength) || (inputLength != 0 && (input == nullptr || output == nullptr)) ||
      tag == nullptr || tagLength == 0 || tagLength > kGcmMaxTagLength) {
    return 0;
  }
  // No error-queue mark here, unlike the other primitives: every parameter
  // that OpenSSL could refuse is checked above and a tag that does not verify
  // pushes nothing, so the queue is left as it was (only an allocation
  // failure inside OpenSSL would leave its error). The mark would cost a
  // tenth of opening a 4 KiB bundle, the path every sealed byte takes.
  const EVP_CIPHER* cipher = aes256Gcm();
  if (cipher == nullptr) return 0;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return 0;

  // The whole IV goes to the cipher; GCM hashes an IV that is not 96 bits
  // long into its first counter block.
  size_t ivLen = ivLength;
  // The length has to be set before the IV is loaded, because it decides how many bytes are read
  // from iv. With a 32-byte IV and no such step, OpenSSL would take its default of 12 bytes and
  // ignore the other 20.
  const OSSL_PARAM ivParams[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivLen),
                                 OSSL_PARAM_construct_end()};
  // (Setting the IV length apart from the first initialisation is the
  // quicker of the two ways OpenSSL 3.0 offers.)
  if (EVP_CipherInit_ex2(ctx.get(), cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_params(ctx.get(), ivParams) != 1 ||
      EVP_CipherInit_ex2(ctx.get(), nullptr, key, iv, encrypt ? 1 : 0, nullptr) != 1) {
    return 0;
  }
  int updated = 0;
  // In GCM an update with a null output means associated data, so an empty input, whose output may
  // be null, skips the call and leaves updated at 0.
  if (inputLength != 0 && EVP_CipherUpdate(ctx.get(), output, &updated, input, static_cast<int>(inputLength)) != 1) {
    return 0;
  }
  if (!encrypt) {
    const OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, tagLength),
                                    OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_set_params(ctx.get(), tagParams) != 1) return 0;
  }
  // GCM writes nothing when it finishes; the scratch block keeps the pointer
  // valid when the output is empty.
  unsigned char scratch[kAesBlockLength];
  int finished = 0;
  // When decrypting, this call compares the tags and fails on a mismatch. The update has already
  // written the plaintext by then, so output must not be used before this has succeeded.
  if (EVP_CipherFinal_ex(ctx.get(), output != nullptr ? output + updated : scratch, &finished) != 1) {
    return 0;
  }
  if (encrypt) {
    OSSL_PARAM tagParams[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, tagLength),
                              OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_get_params(ctx.get(), tagParams) != 1) return 0;
  }
  // Only a successful call gets here, so a failure leaves outputLength unchanged. For 100 input
  // bytes, updated is 100 and finished is 0.
  if (outputLength != nullptr) *outputLength = static_cast<size_t>(updated) + static_cast<size_t>(finished);
  return 1;
}

// CBC carries no tag: decrypting with a wrong key still answers 1 and simply yields different
// bytes. A caller that must notice this needs a check of its own.
int cbcNoPadding(bool encrypt, const unsigned char* iv, size_t ivLength, const unsigned char* key,
                 const unsigned char* input, size_t inputLength, unsigned char* output, size_t* outputLength) {
  if (iv == nullptr || key == nullptr || !acceptableLength(inputLength) ||
      (inputLength != 0 && (input == nullptr || output == nullptr))) {
    return 0;
  }
  // Constructed before the context and therefore destroyed after it, so the guard also spans the
  // freeing of the context.
  ErrorQueueGuard errors;
  const EVP_CIPHER* cipher = aes256Cbc();
  // With padding off, a partial block could not be finished. An input of 32 bytes passes, while 40
  // bytes leave a remainder of 8 and are refused before any output is written.
  if (cipher == nullptr || static_cast<size_t>(EVP_CIPHER_get_block_size(cipher)) != ivLength ||
      inputLength % kAesBlockLength != 0) {
    return 0;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // OpenSSL pads by default, so padding is switched off explicitly. Left on, encryption would
  // write an extra 16-byte block beyond the input's length, and decryption would try to strip
  // padding that is not there.
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return 0;
  }
  int updated = 0;
  if (inputLength != 0 && EVP_CipherUpdate(ctx.get(), output, &updated, input, static_cast<int>(inputLength)) != 1) {
    return 0;
  }
  unsigned char scratch[kAesBlockLength];
  int finished = 0;
  if (EVP_CipherFinal_ex(ctx.get(), output != nullptr ? output + updated : scratch, &finished) != 1) {
    return 0;
  }
  if (outputLength != nullptr) *outputLength = static_cast<size_t>(updated) + static_cast<size_t>(finished);
  return 1;
}

// Public P-256 key from an encoded point; null when the point is malformed.
Pkey p256PublicKey(const unsigned char* point, size_t length) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // A length of 0 after a string makes OpenSSL measure it with strlen. The point needs its real
  // length, since it is binary and may contain zero bytes.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kP256), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(point), length),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  return Pkey(key);
}

// Private P-256 key from a scalar in MPI form; null when it is malformed,
// negative or zero.
Pkey p256PrivateKey(const unsigned char* mpi, size_t length) {
  // BN_mpi2bn also checks that the length stated in the first 4 bytes matches the rest, so the
  // input must be exactly one MPI with nothing after it.
  SecretBignum scalar(BN_mpi2bn(mpi, static_cast<int>(length), nullptr));
  // The size is that of the number, not of its encoding: a 33-byte magnitude whose first byte is a
  // zero still counts as 32 bytes and passes.
  if (!scalar || BN_is_negative(scalar.get()) || BN_is_zero(scalar.get()) ||
      static_cast<size_t>(BN_num_bytes(scalar.get())) > kP256ScalarLength) {
    return nullptr;
  }
  unsigned char native[kP256ScalarLength];
  // OSSL_PARAM integers are in the machine's byte order, not big-endian like the MPI. Padding to
  // 32 bytes gives short scalars the same fixed width.
  if (BN_bn2nativepad(scalar.get(), native, sizeof native) != static_cast<int>(sizeof native)) {
    return nullptr;
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kP256), 0),
                         OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, native, sizeof native),
                         OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  // The outcome is kept in a flag instead of returning at once, so that the plain copy of the
  // scalar in native is wiped on failure as well as on success.
  const bool made = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) == 1;
  OPENSSL_cleanse(native, sizeof native);
  return made ? Pkey(key) : nullptr;
}

}  // namespace

extern "C" {

int qvRandBytes(unsigned char* buffer, size_t length) {
  if (!acceptableLength(length) || (length != 0 && buffer == nullptr)) return 0;
  if (length == 0) return 1;
  ErrorQueueGuard errors;
  // RAND_bytes can answer 0 or -1 on failure; comparing with 1 turns both into 0.
  return RAND_bytes(buffer, static_cast<int>(length)) == 1 ? 1 : 0;
}

int qvPBKDF2(const char* password, size_t passwordLength, const unsigned char* salt, size_t saltLength,
             size_t iterations, size_t keyLength, unsigned char* output) {
  // Password and salt may each be empty with a null pointer, but zero iterations or a zero key
  // length is refused. The iteration count has the same upper bound as the lengths.
  if (!acceptableLength(passwordLength) || !acceptableLength(saltLength) || !acceptableLength(iterations) ||
      !acceptableLength(keyLength) || iterations == 0 || keyLength == 0 || output == nullptr ||
      (passwordLength != 0 && password == nullptr) || (saltLength != 0 && salt == nullptr)) {
    return 0;
  }
  ErrorQueueGuard errors;
  EVP_KDF* kdf = pbkdf2();
  if (kdf == nullptr) return 0;
  KdfCtx ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return 0;
  // An OSSL_PARAM stores the address of its value, not the value, so iter and pkcs5 must stay
  // alive until the derive call. The copy also gives the count the 64-bit width that its parameter
  // expects.
  uint64_t iter = iterations;
  // "pkcs5" 1: plain RFC 8018, without the SP 800-132 lower bounds on salt,
  // key length and iteration count (the bus key uses 1 iteration).
  int pkcs5 = 1;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(
          OSSL_KDF_PARAM_PASSWORD,
          const_cast<unsigned char*>(passwordLength != 0 ? reinterpret_cast<const unsigned char*>(password) : kEmpty),
          passwordLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                        const_cast<unsigned char*>(saltLength != 0 ? salt : kEmpty), saltLength),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
      OSSL_PARAM_construct_end()};
  return EVP_KDF_derive(ctx.get(), output, keyLength, params) == 1 ? 1 : 0;
}

// The key comes without a length, and 32 bytes are read from it, so the caller must have checked
// its size.
int qvaes256gcmEncrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key, const unsigned char* input,
                       size_t inputLength, unsigned char* output, size_t* outputLength, unsigned char* tag,
                       size_t tagLength) {
  return gcmCrypt(true, iv, ivLength, key, input, inputLength, output, outputLength, tag, tagLength);
}

int qvaes256gcmDecrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key, const unsigned char* input,
                       size_t inputLength, unsigned char* output, size_t* outputLength, const unsigned char* tag,
                       size_t tagLength) {
  // The tag is only read when decrypting.
  return gcmCrypt(false, iv, ivLength, key, input, inputLength, output, outputLength, const_cast<unsigned char*>(tag),
                  tagLength);
}

int qvsha256HMAC(const unsigned char* key, size_t keyLength, const unsigned char* input, size_t inputLength,
                 unsigned char* output) {
  // Both an empty key and an empty message are valid for HMAC, and their pointers may then be
  // null. The output must have room for all 32 bytes.
  if (!acceptableLength(keyLength) || !acceptableLength(inputLength) || output == nullptr ||
      (keyLength != 0 && key == nullptr) || (inputLength != 0 && input == nullptr)) {
    return 0;
  }
  ErrorQueueGuard errors;
  EVP_MAC* mac = hmac();
  if (mac == nullptr) return 0;
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
                               OSSL_PARAM_construct_end()};
  size_t written = 0;
  // An empty key is a valid HMAC key; OpenSSL wants a pointer all the same.
  if (!ctx || EVP_MAC_init(ctx.get(), keyLength != 0 ? key : kEmpty, keyLength, params) != 1 ||
      (inputLength != 0 && EVP_MAC_update(ctx.get(), input, inputLength) != 1) ||
      EVP_MAC_final(ctx.get(), output, &written, kSha256Length) != 1) {
    return 0;
  }
  return written == kSha256Length ? 1 : 0;
}

int qvaes256cbcNoPaddingEncrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                const unsigned char* input, size_t inputLength, unsigned char* output,
                                size_t* outputLength) {
  return cbcNoPadding(true, iv, ivLength, key, input, inputLength, output, outputLength);
}

// Padding that the encrypting side added itself stays in the output; removing it is up to the
// caller.
int qvaes256cbcNoPaddingDecrypt(const unsigned char* iv, size_t ivLength, const unsigned char* key,
                                const unsigned char* input, size_t inputLength, unsigned char* output,
                                size_t* outputLength) {
  return cbcNoPadding(false, iv, ivLength, key, input, inputLength, output, outputLength);
}

// All four outputs are written together at the end. After a 0 the caller's variables still hold
// their old values and there is nothing to free.
int qvecdhGenKeys(unsigned char** publicKey, size_t* publicKeyLength, unsigned char** privateKey,
                  size_t* privateKeyLength) {
  if (publicKey == nullptr || publicKeyLength == nullptr || privateKey == nullptr || privateKeyLength == nullptr) {
    return 0;
  }
  ErrorQueueGuard errors;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1) return 0;
  // The context was created for elliptic curves in general, so the curve must be named after
  // keygen_init and before the key is generated.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(kP256), 0),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* generated = nullptr;
  if (EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_generate(ctx.get(), &generated) != 1) {
    return 0;
  }
  Pkey key(generated);
  // This decides how the public point is encoded when it is read below. Compressed, it takes 1 +
  // 32 = 33 bytes; the default uncompressed form would take 1 + 32 + 32 = 65.
  if (EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED) != 1) {
    return 0;
  }

  // The public point, compressed: measure, then write.
  size_t pointLength = 0;
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &pointLength) != 1 ||
      pointLength == 0) {
    return 0;
  }
  // Allocated with malloc because the caller releases it with free; until the final release() the
  // smart pointer frees it on every early return.
  std::unique_ptr<unsigned char, Deleter<std::free>> point(static_cast<unsigned char*>(std::malloc(pointLength)));
  size_t written = 0;
  if (!point ||
      EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.get(), pointLength, &written) != 1 ||
      written != pointLength) {
    return 0;
  }

  // The private scalar in MPI form: measure, then write.
  BIGNUM* scalarRaw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalarRaw) != 1) return 0;
  SecretBignum scalar(scalarRaw);
  // The length varies from key to key. Leading zero bytes are dropped, and a zero byte is added
  // when the top bit is set, since that bit holds the sign. A 32-byte scalar starting with 0x7f
  // takes 4 + 32 = 36 bytes, one starting with 0x80 takes 4 + 33 = 37.
  const int mpiLength = BN_bn2mpi(scalar.get(), nullptr);
  if (mpiLength <= 0) return 0;
  // No handle owns this buffer, so a return added between here and the hand-over must wipe and
  // free it, as the failure branch below does.
  auto* mpi = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(mpiLength)));
  if (mpi == nullptr) return 0;
  if (BN_bn2mpi(scalar.get(), mpi) != mpiLength) {
    OPENSSL_cleanse(mpi, static_cast<size_t>(mpiLength));
    std::free(mpi);
    return 0;
  }
  *publicKey = point.release();
  *publicKeyLength = pointLength;
  *privateKey = mpi;
  *privateKeyLength = static_cast<size_t>(mpiLength);
  return 1;
}

int qvecdhGenSecret(const unsigned char* peerPublicKey, size_t peerPublicKeyLength, const unsigned char* privateKey,
                    size_t privateKeyLength, unsigned char** secret, size_t* secretLength) {
  if (peerPublicKey == nullptr || peerPublicKeyLength == 0 || !acceptableLength(peerPublicKeyLength) ||
      privateKey == nullptr || privateKeyLength == 0 || !acceptableLength(privateKeyLength) || secret == nullptr ||
      secretLength == nullptr) {
    return 0;
  }
  ErrorQueueGuard errors;
  Pkey peer = p256PublicKey(peerPublicKey, peerPublicKeyLength);
  // The private key is decoded only once the peer's point has been accepted, so a null own stands
  // for either import failing.
  Pkey own = peer ? p256PrivateKey(privateKey, privateKeyLength) : nullptr;
  if (!own) return 0;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  size_t length = 0;
  // Setting the peer checks that its point lies on the curve.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length == 0) {
    return 0;
  }
  // The second derive call takes length as the room available and overwrites it with the bytes
  // written. The allocated size is kept apart so that a failure wipes the whole buffer.
  const size_t capacity = length;
  auto* out = static_cast<unsigned char*>(std::malloc(capacity));
  if (out == nullptr) return 0;
  if (EVP_PKEY_derive(ctx.get(), out, &length) != 1) {
    OPENSSL_cleanse(out, capacity);
    std::free(out);
    return 0;
  }
  *secret = out;
  *secretLength = length;
  return 1;
}

}  // extern "C"
