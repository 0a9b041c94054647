/*
 * Drives enclave keys through their life: creation, lookup by tag, sealing to the public half,
 * opening with the private half, and deletion. The fixture starts an app process before each test,
 * and the keys and creation count seen here belong to that process. Sealed data is laid out as a
 * 65-byte ephemeral point, ciphertext as long as the plaintext, and a 16-byte tag, and the size
 * and tampering checks rely on those offsets. A second sealing routine written on OpenSSL checks
 * that the format agrees with an outside sender, not merely with itself.
 */
#include "platform/security/SecureEnclave.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "tests/platform/security/SecurityTestSupport.h"

namespace {

using namespace pf;
using Bytes = std::vector<std::uint8_t>;

constexpr auto kECIES = SecKeyAlgorithm::ECIESEncryptionCofactorX963SHA256AESGCM;

// The fixture has the same name as the platform class, so the tests write pf::SecureEnclave in
// full to reach the latter.
class SecureEnclave : public sectest::RunningApp {
 protected:
  static SecKeyRef makeKey(const std::string& tag = "com.example.enclave") {
    SecKeyAttributes attributes;
    attributes.applicationTag = tag;
    attributes.accessControl =
        AccessControl{kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, kSecAccessControlPrivateKeyUsage};
    SecurityError error;
    SecKeyRef key = secKeyCreateRandomKey(attributes, &error);
    EXPECT_TRUE(key) << error.description();
    return key;
  }
  // Gives nullopt when decryption fails and an engaged, possibly empty, vector when it succeeds,
  // so opening an empty message differs from a failure. The plaintext arrives as a span in a
  // callback and is copied so that it outlives the call.
  static std::optional<Bytes> open(const SecKeyRef& key, const Bytes& sealed, SecKeyAlgorithm algorithm = kECIES,
                                   SecurityError* error = nullptr) {
    Bytes plain;
    if (!secKeyCreateDecryptedData(
            key, algorithm, sealed, [&](std::span<const std::uint8_t> p) { plain.assign(p.begin(), p.end()); }, error))
      return std::nullopt;
    return plain;
  }
};

TEST_F(SecureEnclave, SealsAndOpensWithECIES) {
  SecKeyRef key = makeKey();
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->isPrivate());
  SecKeyRef pub = secKeyCopyPublicKey(key);
  ASSERT_TRUE(pub);
  EXPECT_FALSE(pub->isPrivate());
  // An uncompressed P-256 point is the format byte 0x04 followed by 32 bytes each of X and Y, 65
  // in all.
  ASSERT_EQ(65u, pub->publicPoint().size());
  EXPECT_EQ(0x04, pub->publicPoint()[0]);

  EXPECT_TRUE(secKeyIsAlgorithmSupported(pub, SecKeyOperationType::Encrypt, kECIES));
  EXPECT_FALSE(secKeyIsAlgorithmSupported(pub, SecKeyOperationType::Decrypt, kECIES));
  EXPECT_TRUE(secKeyIsAlgorithmSupported(key, SecKeyOperationType::Decrypt, kECIES));
  EXPECT_FALSE(secKeyIsAlgorithmSupported(key, SecKeyOperationType::Encrypt, kECIES));

  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{1000}}) {
    Bytes plain(n, 0x5a);
    auto sealed = secKeyCreateEncryptedData(pub, kECIES, plain, nullptr);
    ASSERT_TRUE(sealed);
    // GCM adds no padding, so the overhead is fixed: an empty message seals to 81 bytes and one of
    // 1000 to 1081.
    EXPECT_EQ(n + 65 + 16, sealed->size());
    EXPECT_EQ(plain, open(key, *sealed));
    // Each sealing uses a fresh ephemeral key.
    EXPECT_NE(*sealed, *secKeyCreateEncryptedData(pub, kECIES, plain, nullptr));
  }
  // A private key does not encrypt; a public key does not decrypt.
  SecurityError error;
  EXPECT_FALSE(secKeyCreateEncryptedData(key, kECIES, Bytes{1}, &error));
  EXPECT_EQ(errSecParam, error.code);
  auto sealed = secKeyCreateEncryptedData(pub, kECIES, Bytes{1, 2, 3}, nullptr);
  EXPECT_FALSE(open(pub, *sealed));
}

TEST_F(SecureEnclave, RefusesTamperedTruncatedAndForeignCiphertexts) {
  SecKeyRef key = makeKey();
  auto sealed = *secKeyCreateEncryptedData(secKeyCopyPublicKey(key), kECIES, Bytes(40, 7), nullptr);
  std::vector<Bytes> bad;
  // The 40-byte message seals to 121 bytes: point at 0 to 64, body at 65 to 104, tag at 105 to
  // 120. Offsets 1, 70 and 120 therefore hit one part each.
  for (std::size_t at : {std::size_t{1}, std::size_t{70}, sealed.size() - 1}) {  // point, body, tag
    Bytes b = sealed;
    b[at] ^= 0x01;
    bad.push_back(b);
  }
  // The smallest valid input is 65 + 16 = 81 bytes, so 80 falls just under the limit.
  bad.push_back(Bytes(sealed.begin(), sealed.begin() + 80));  // shorter than point + tag
  bad.push_back({});
  for (const auto& b : bad) {
    SecurityError error;
    EXPECT_FALSE(open(key, b, kECIES, &error));
    EXPECT_EQ(errSecDecode, error.code);
  }
  SecKeyRef other = makeKey("com.example.other");
  EXPECT_FALSE(open(other, sealed));
}

TEST_F(SecureEnclave, KeysAreFoundByTagAndEndWithTheAppProcess) {
  SecKeyRef first = makeKey();
  // A tag need not be unique. The second key does not replace the first with an error; lookup
  // simply returns the newer one.
  SecKeyRef second = makeKey();
  SecKeyRef found;
  ASSERT_EQ(errSecSuccess, secItemCopyMatchingKey("com.example.enclave", &found));
  EXPECT_EQ(second, found);
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatchingKey("com.example.none", &found));
  EXPECT_EQ(errSecSuccess, secItemDeleteKeys("com.example.enclave"));
  // Deletion removes every key under the tag: had it taken only the newer, the first would be
  // found here.
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatchingKey("com.example.enclave", &found));
  EXPECT_EQ(errSecItemNotFound, secItemDeleteKeys("com.example.enclave"));

  SecKeyAttributes transient;
  transient.applicationTag = "com.example.transient";
  transient.permanent = false;
  // A key that is not permanent is created and usable by its handle, but lookup by tag does not
  // find it.
  EXPECT_TRUE(secKeyCreateRandomKey(transient, nullptr));
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatchingKey("com.example.transient", &found));

  makeKey();
  // The count covers first, second, the transient key and the one just made. It counts creations,
  // so the earlier deletion does not lower it.
  EXPECT_EQ(4u, pf::SecureEnclave::current().keysCreated());
  // Restarting under the same bundle identifier shows that keys are tied to the process, not to
  // the app's identity.
  becomeApp(sectest::kHostApp);  // the next app process starts without keys
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatchingKey("com.example.enclave", &found));
  EXPECT_EQ(0u, pf::SecureEnclave::current().keysCreated());
}

TEST_F(SecureEnclave, AbsentEnclaveAndInjectedFailures) {
  pf::SecureEnclave::setPresent(*device, false);
  EXPECT_FALSE(pf::SecureEnclave::present(*device));
  SecKeyAttributes attributes;
  attributes.applicationTag = "t";
  SecurityError error;
  EXPECT_FALSE(secKeyCreateRandomKey(attributes, &error));
  EXPECT_EQ(errSecNotAvailable, error.code);
  // Presence is set on the device and stays until changed, so it is restored before the later
  // cases, which need a working enclave.
  pf::SecureEnclave::setPresent(*device, true);

  attributes.keySizeInBits = 384;
  EXPECT_FALSE(secKeyCreateRandomKey(attributes, &error));
  EXPECT_EQ(errSecParam, error.code);

  attributes.keySizeInBits = 256;
  auto& enclave = pf::SecureEnclave::current();
  // An injected failure is used up by the next operation of its kind. The second creation below
  // succeeds without any reset, and the same pattern is repeated for lookup, encryption and
  // decryption.
  enclave.failNext(SecureEnclaveOperation::CreateKey, errSecAuthFailed);
  EXPECT_FALSE(secKeyCreateRandomKey(attributes, &error));
  EXPECT_EQ(errSecAuthFailed, error.code);
  SecKeyRef key = secKeyCreateRandomKey(attributes, &error);
  ASSERT_TRUE(key);

  enclave.failNext(SecureEnclaveOperation::CopyKey, errSecInteractionNotAllowed);
  EXPECT_EQ(errSecInteractionNotAllowed, secItemCopyMatchingKey("t", nullptr));
  EXPECT_EQ(errSecSuccess, secItemCopyMatchingKey("t", nullptr));

  enclave.failNext(SecureEnclaveOperation::Encrypt, errSecParam);
  EXPECT_FALSE(secKeyCreateEncryptedData(secKeyCopyPublicKey(key), kECIES, Bytes{1}, &error));
  auto sealed = secKeyCreateEncryptedData(secKeyCopyPublicKey(key), kECIES, Bytes{1}, &error);
  ASSERT_TRUE(sealed);
  enclave.failNext(SecureEnclaveOperation::Decrypt, errSecAuthFailed);
  EXPECT_FALSE(open(key, *sealed, kECIES, &error));
  EXPECT_EQ(errSecAuthFailed, error.code);
  EXPECT_EQ(Bytes{1}, open(key, *sealed));
}

// An independent sender: ECIES written here directly on OpenSSL (ECDH,
// OpenSSL's own X9.63 KDF with SHA-256, AES-128-GCM), to the enclave key's
// public point. The named form takes the 16-byte key from the KDF and a zero
// IV; the variable-IV form takes key and IV (32 bytes) from the KDF.
Bytes independentSeal(const Bytes& recipientPoint, const Bytes& plaintext, bool variableIV) {
  EVP_PKEY* eph = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  Bytes ephPoint(65);
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(eph, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, ephPoint.data(), 65, &len);

  EVP_PKEY_CTX* fromdata = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  // Only the recipient's raw point is known, so a public-only key is assembled from the curve name
  // and that point.
  EVP_PKEY_fromdata_init(fromdata);
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<std::uint8_t*>(recipientPoint.data()), 65),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* peer = nullptr;
  EVP_PKEY_fromdata(fromdata, &peer, EVP_PKEY_PUBLIC_KEY, params);
  // The algorithm's name asks for cofactor ECDH, but P-256 has cofactor 1, so plain derivation
  // yields the same 32-byte secret.
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new_from_pkey(nullptr, eph, nullptr);
  EVP_PKEY_derive_init(derive);
  EVP_PKEY_derive_set_peer(derive, peer);
  Bytes z(32);
  size_t zlen = 32;
  EVP_PKEY_derive(derive, z.data(), &zlen);

  EVP_KDF* x963 = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
  EVP_KDF_CTX* kdf = EVP_KDF_CTX_new(x963);
  char digest[] = "SHA256";
  // The ephemeral point is the KDF's shared info, so both sides must feed in the same 65 bytes
  // that lead the message.
  OSSL_PARAM kdfParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, z.data(), z.size()),
                            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ephPoint.data(), ephPoint.size()),
                            OSSL_PARAM_construct_end()};
  std::uint8_t keyAndIV[32] = {};
  // X9.63 with SHA-256 yields 32 bytes per block, so both lengths come from the first block and
  // share the same leading 16 bytes. The two forms thus have the same AES key and differ only in
  // the IV.
  EXPECT_EQ(1, EVP_KDF_derive(kdf, keyAndIV, variableIV ? 32 : 16, kdfParams));

  EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(gcm, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  // The IV length must be set after choosing the cipher and before giving the IV, as the default
  // is 12. GCM hashes a 16-byte IV, so even an all-zero one gives different output from 12 zero
  // bytes.
  EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr);
  EVP_EncryptInit_ex(gcm, nullptr, nullptr, keyAndIV, keyAndIV + 16);  // zeros unless the KDF wrote them
  Bytes out = ephPoint;
  out.resize(65 + plaintext.size() + 16);
  int n = 0;
  EVP_EncryptUpdate(gcm, out.data() + 65, &n, plaintext.data(), static_cast<int>(plaintext.size()));
  EVP_EncryptFinal_ex(gcm, out.data() + 65 + n, &n);
  // The tag exists only after the final call. That call also overwrote n with 0, so the offset is
  // worked out from the plaintext size.
  EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 65 + plaintext.size());

  EVP_CIPHER_CTX_free(gcm);
  EVP_KDF_CTX_free(kdf);
  EVP_KDF_free(x963);
  EVP_PKEY_CTX_free(derive);
  EVP_PKEY_CTX_free(fromdata);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(eph);
  return out;
}

TEST_F(SecureEnclave, OpensWhatAnIndependentSenderSealedInTheNamedFormOnly) {
  SecKeyRef key = makeKey();
  const Bytes plain = {'f', 'i', 'r', 's', 't', '-', 'u', 'n', 'l', 'o', 'c', 'k'};
  const Bytes point = secKeyCopyPublicKey(key)->publicPoint();
  EXPECT_EQ(plain, open(key, independentSeal(point, plain, false)));
  SecurityError error;
  // Here the key is right and only the IV differs, so the tag check fails. The status is the same
  // as for damaged data, and a caller cannot tell a mismatched form from corruption.
  EXPECT_FALSE(open(key, independentSeal(point, plain, true), kECIES, &error));
  EXPECT_EQ(errSecDecode, error.code);
}

}  // namespace
