/*
 * Encrypts and decrypts single messages to a P-256 key. Encryption makes a fresh ephemeral key,
 * agrees a secret with the recipient's public key, hashes it with the ephemeral point into an AES
 * key and seals the plaintext with AES-GCM. The output is laid out as ephemeral point, encrypted
 * body, tag. Decryption rebuilds the public key from the leading point and repeats the same
 * derivation with the recipient's private key, so both sides must hash identical point bytes.
 */
#include "platform/security/detail/Ecies.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

namespace pf::detail {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

constexpr std::size_t kAesKeyLength = 16;  // AES-128 for a 256-bit curve
constexpr std::size_t kIvLength = 16;
// A constant IV requires that no AES key seals two messages; eciesEncrypt gets a new key by
// generating an ephemeral key on each call.
constexpr std::uint8_t kZeroIV[kIvLength] = {};
constexpr std::size_t kSha256Length = 32;

bool ecdh(EVP_PKEY* privateKey, EVP_PKEY* peer, SecretBytes& out) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return false;
  // The cofactor variant; with cofactor 1 it changes nothing but states intent.
  EVP_PKEY_CTX_set_ecdh_cofactor_mode(ctx.get(), 1);
  if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return false;
  std::size_t length = 0;
  // The first derive call only reports the size. A P-256 shared secret is the 32-byte x
  // coordinate, so another length, as from a key on a larger curve, is refused.
  if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length != 32) return false;
  out.resize(length);
  return EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1 && length == 32;
}

// The AES key of one message: the X9.63 KDF with SHA-256 over Z with the
// ephemeral point as shared info; one block covers the 16 key bytes.
bool deriveKey(const SecretBytes& z, std::span<const std::uint8_t> ephemeralPoint, SecretBytes& key) {
  static_assert(kAesKeyLength <= kSha256Length);
  constexpr std::uint8_t kFirstCounter[4] = {0, 0, 0, 1};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  key.resize(kSha256Length);
  unsigned int n = 0;
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), z.data(), z.size()) != 1 || EVP_DigestUpdate(md.get(), kFirstCounter, 4) != 1 ||
      EVP_DigestUpdate(md.get(), ephemeralPoint.data(), ephemeralPoint.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), key.data(), &n) != 1 || n != kSha256Length)
    return false;
  // The hash needs the full 32 bytes as output space; the key is the first 16 of them.
  key.resize(kAesKeyLength);
  return true;
}

// Runs AES-128-GCM over the whole input at once; out needs room for in.size() bytes. The tag is
// written when encrypting and read when decrypting. On a false return while decrypting, out may
// already hold unverified plaintext, so the caller must discard it.
bool gcm(bool encrypt, const SecretBytes& key, std::span<const std::uint8_t> in, std::uint8_t* out, std::uint8_t* tag) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  // Set up in two steps: the cipher must be chosen before its IV length can be set, and the length
  // must be set before the 16-byte IV is passed in, since GCM defaults to 12 bytes.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvLength), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), kZeroIV, encrypt ? 1 : 0) != 1)
    return false;
  int n = 0;
  if (!in.empty() && EVP_CipherUpdate(ctx.get(), out, &n, in.data(), static_cast<int>(in.size())) != 1) return false;
  // The expected tag has to be in place before the final call, which is where decryption compares
  // it and fails on a mismatch.
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kEciesTagLength), tag) != 1)
    return false;
  int final = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + n, &final) != 1) return false;
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kEciesTagLength), tag) != 1)
    return false;
  return true;
}

}  // namespace

EVP_PKEY* generateP256Key() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

std::vector<std::uint8_t> p256PublicPoint(EVP_PKEY* key) {
  std::vector<std::uint8_t> point(kEciesPointLength);
  std::size_t length = 0;
  if (!key || EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                              &length) != 1)
    return {};
  point.resize(length);
  // Accepts only the uncompressed form: a 0x04 byte followed by both 32-byte coordinates.
  if (length != kEciesPointLength || point[0] != 0x04) return {};
  return point;
}

// The caller owns the returned key and frees it with EVP_PKEY_free.
EVP_PKEY* p256PublicKeyFromPoint(std::span<const std::uint8_t> point) {
  if (point.empty()) return nullptr;
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) return nullptr;
  // fromdata does not always check the point; make sure it is on the curve.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

bool eciesEncrypt(EVP_PKEY* recipientPublicKey, std::span<const std::uint8_t> plaintext,
                  std::vector<std::uint8_t>& ciphertext) {
  // Cleared first and assigned only at the end, so that a failure leaves the ciphertext empty.
  ciphertext.clear();
  if (!recipientPublicKey) return false;
  PkeyPtr ephemeral(generateP256Key());
  if (!ephemeral) return false;
  std::vector<std::uint8_t> point = p256PublicPoint(ephemeral.get());
  if (point.size() != kEciesPointLength) return false;
  SecretBytes z, key;
  if (!ecdh(ephemeral.get(), recipientPublicKey, z) || !deriveKey(z, point, key)) return false;

  std::vector<std::uint8_t> out(kEciesPointLength + plaintext.size() + kEciesTagLength);
  std::copy(point.begin(), point.end(), out.begin());
  if (!gcm(true, key, plaintext, out.data() + kEciesPointLength, out.data() + kEciesPointLength + plaintext.size()))
    return false;
  ciphertext = std::move(out);
  return true;
}

bool eciesDecrypt(EVP_PKEY* recipientPrivateKey, std::span<const std::uint8_t> ciphertext, SecretBytes& plaintext) {
  plaintext.clear();
  // The length test comes first so that reading byte 0 and splitting off the point and tag stay in
  // bounds. A message of exactly kEciesOverhead bytes has an empty body.
  if (!recipientPrivateKey || ciphertext.size() < kEciesOverhead || ciphertext[0] != 0x04) return false;
  auto point = ciphertext.first(kEciesPointLength);
  const std::size_t bodyLength = ciphertext.size() - kEciesOverhead;
  PkeyPtr ephemeral(p256PublicKeyFromPoint(point));
  if (!ephemeral) return false;
  SecretBytes z, key;
  if (!ecdh(recipientPrivateKey, ephemeral.get(), z) || !deriveKey(z, point, key)) return false;

  SecretBytes out(bodyLength);
  std::uint8_t tag[kEciesTagLength];
  std::copy(ciphertext.end() - kEciesTagLength, ciphertext.end(), tag);
  if (!gcm(false, key, ciphertext.subspan(kEciesPointLength, bodyLength), out.data(), tag)) return false;
  plaintext = std::move(out);
  return true;
}

}  // namespace pf::detail
