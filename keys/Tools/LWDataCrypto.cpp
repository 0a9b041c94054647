/*
 * Provides digests, HMACs and AES over byte views. The digest and HMAC functions pass an algorithm
 * name to one shared helper each, and the ECB functions share a third that makes a single cipher
 * pass into a buffer they have sized. The GCM bundle functions only forward to the data-level
 * crypto layer. A failed digest comes back as an empty vector, while the other functions answer an
 * empty optional.
 */
#include "keys/Tools/LWDataCrypto.h"

#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/detail/LWOpenSSLHandles.h"

#include <openssl/core_names.h>

using namespace lwcrypto;

namespace {

// A digest never fails with the default provider; should it, the result is
// empty rather than wrong.
pf::Bytes digestOf(pf::ByteView data, const char* name) {
  ErrorQueueGuard errors;
  const EVP_MD* md = digest(name);
  // An empty result cannot be mistaken for a digest, because even empty data has a full-length
  // one: 32 bytes for SHA256.
  if (md == nullptr || !acceptableLength(data.size())) return {};
  pf::Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int written = 0;
  if (EVP_Digest(data.empty() ? kEmpty : data.data(), data.size(), out.data(), &written, md, nullptr) != 1 ||
      written != out.size()) {
    return {};
  }
  return out;
}

// The name serves twice: it finds the digest whose size fixes the output length, and it tells the
// MAC which digest to use. Both must agree, or the check on written fails.
std::optional<pf::Bytes> hmacOf(pf::ByteView data, pf::ByteView key, const char* name) {
  ErrorQueueGuard errors;
  const EVP_MD* md = digest(name);
  EVP_MAC* mac = hmac();
  if (md == nullptr || mac == nullptr || !acceptableLength(data.size()) || !acceptableLength(key.size())) {
    return std::nullopt;
  }
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name), 0),
                               OSSL_PARAM_construct_end()};
  pf::Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  size_t written = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.empty() ? kEmpty : key.data(), key.size(), params) != 1 ||
      (!data.empty() && EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1) ||
      EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) != 1 || written != out.size()) {
    return std::nullopt;
  }
  return out;
}

// One pass of an ECB cipher over `data` into `out`, which has room for the
// result; answers the number of bytes written, or -1.
long ecb(const EVP_CIPHER* cipher, bool encrypt, bool padding, const unsigned char* key, pf::ByteView data,
         unsigned char* out) {
  ErrorQueueGuard errors;
  // One block is added to the bound because padding can lengthen the output by up to 16 bytes, and
  // the total must still fit OpenSSL's int counts.
  if (cipher == nullptr || !acceptableLength(data.size() + kAesBlockLength)) return -1;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key, nullptr, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
    return -1;
  }
  int updated = 0;
  int finished = 0;
  if (!data.empty() && EVP_CipherUpdate(ctx.get(), out, &updated, data.data(), static_cast<int>(data.size())) != 1) {
    return -1;
  }
  unsigned char scratch[kAesBlockLength];
  // With padding on, this writes the last padded block when encrypting; when decrypting it checks
  // and strips the padding, and fails if that is malformed.
  if (EVP_CipherFinal_ex(ctx.get(), out != nullptr ? out + updated : scratch, &finished) != 1) return -1;
  return static_cast<long>(updated) + finished;
}

}  // namespace

pf::Bytes lw_md5(pf::ByteView data) { return digestOf(data, "MD5"); }
pf::Bytes lw_sha1(pf::ByteView data) { return digestOf(data, "SHA1"); }
pf::Bytes lw_sha224(pf::ByteView data) { return digestOf(data, "SHA224"); }
pf::Bytes lw_sha256(pf::ByteView data) { return digestOf(data, "SHA256"); }
pf::Bytes lw_sha384(pf::ByteView data) { return digestOf(data, "SHA384"); }
pf::Bytes lw_sha512(pf::ByteView data) { return digestOf(data, "SHA512"); }

// Data comes first and the key second, the reverse of LWSHA256HMAC. Both are byte views, so the
// compiler does not notice a swap.
std::optional<pf::Bytes> lw_hmacMD5WithKey(pf::ByteView data, pf::ByteView key) { return hmacOf(data, key, "MD5"); }
std::optional<pf::Bytes> lw_hmacSHA1WithKey(pf::ByteView data, pf::ByteView key) { return hmacOf(data, key, "SHA1"); }
std::optional<pf::Bytes> lw_hmacSHA224WithKey(pf::ByteView data, pf::ByteView key) {
  return hmacOf(data, key, "SHA224");
}
std::optional<pf::Bytes> lw_hmacSHA256WithKey(pf::ByteView data, pf::ByteView key) {
  return hmacOf(data, key, "SHA256");
}
std::optional<pf::Bytes> lw_hmacSHA384WithKey(pf::ByteView data, pf::ByteView key) {
  return hmacOf(data, key, "SHA384");
}
std::optional<pf::Bytes> lw_hmacSHA512WithKey(pf::ByteView data, pf::ByteView key) {
  return hmacOf(data, key, "SHA512");
}

std::optional<pf::Bytes> lw_aesEncryptWithKey(pf::ByteView data, pf::ByteView key) {
  // A longer key is accepted, but the cipher uses only its first 32 bytes.
  if (key.size() < 32) return std::nullopt;
  // Padding adds 1 to 16 bytes, so there is always one more block than the full ones in data: 20
  // bytes give (1 + 1) * 16 = 32, and 32 bytes give 48.
  pf::Bytes out((data.size() / kAesBlockLength + 1) * kAesBlockLength);
  const long written = ecb(aes256Ecb(), true, true, key.data(), data, out.data());
  // The sign is tested first, since the cast would turn -1 into a huge size.
  if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
  return out;
}

std::optional<LWSecretBytes> lw_aesDecryptWithKey(pf::ByteView data, pf::ByteView key) {
  // Empty data passes this check but still ends in an empty optional, because the final call finds
  // no block to take padding from.
  if (key.size() < 32 || data.size() % kAesBlockLength != 0) return std::nullopt;
  LWSecretBytes out = LWSecretBytes::forOverwrite(data.size());
  const long written = ecb(aes256Ecb(), false, true, key.data(), data, out.data());
  if (written < 0) return std::nullopt;
  // Stripping the padding leaves 1 to 16 bytes fewer than were reserved: 48 bytes of ciphertext
  // give 32 to 47 of plaintext.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<LWSecretBytes> lw_aesDecryptWithKey128(pf::ByteView data, pf::ByteView key) {
  // Unlike the 32-byte variant, this one runs with padding off: the result is as long as data, any
  // padding stays in it, and empty data gives an empty buffer rather than a refusal.
  if (key.size() < 16 || data.size() % kAesBlockLength != 0) return std::nullopt;
  LWSecretBytes out = LWSecretBytes::forOverwrite(data.size());
  const long written = ecb(aes128Ecb(), false, false, key.data(), data, out.data());
  if (written < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<LWSealedBytes> lw_aes256gcmEncryptBundleWithKey(pf::ByteView data, pf::ByteView key) {
  // The arguments change places here, because the bundle functions take the key first.
  return LWAES256GCMEncryptBundle(key, data);
}

std::optional<LWSecretBytes> lw_aes256gcmDecryptBundleWithKey(pf::ByteView data, pf::ByteView key) {
  return LWAES256GCMDecryptBundle(key, data);
}
