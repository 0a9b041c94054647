// The GCM bundle (IV 32 || tag 16 || ciphertext) against OpenSSL's EVP
// interface called directly.

#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/LWDataCrypto.h"
#include "tests/keys/tools/TestBytes.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <atomic>
#include <optional>
#include <thread>

using lwtest::toVector;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Byte i is seed + 7 * i modulo 256, so patternBytes(3, 0x11) gives 11 18 1f. As 7 is odd, no
// value repeats within 256 bytes, and a shifted or shortened copy cannot compare equal by chance.
Bytes patternBytes(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Must stay 32 bytes long: evpOpen and evpSeal hand over only the pointer, and AES-256 reads 32
// bytes from it.
const Bytes kKey = patternBytes(32, 0x11);

// Opens a bundle with EVP alone: the whole 32-byte IV, the 16-byte tag.
std::optional<Bytes> evpOpen(const Bytes& key, pf::ByteView bundle) {
  // Has to come before the subtraction below, which would wrap around to a huge size for a bundle
  // under 48 bytes.
  if (bundle.size() < 48) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes plain(bundle.size() - 48);
  int len = 0;
  int fin = 0;
  // The cipher is set first without key or IV, because the IV length must be raised from GCM's
  // default of 12 before the 32 IV bytes are read. The tag must be in place before the final call,
  // which is where it is checked. The && chain stops at the first step that fails.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), bundle.data()) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, bundle.data() + 48, static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(bundle.data() + 32)) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // The update call has already written plaintext that the tag had not yet confirmed, so it is
  // handed out only when the final call succeeded.
  if (!ok) return std::nullopt;
  return plain;
}

// Seals with EVP alone under a chosen IV.
Bytes evpSeal(const Bytes& key, const Bytes& iv, const Bytes& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // IV at 0, tag at 32, ciphertext from 48. The layout holds only for a 32-byte iv: a longer one
  // would run into the tag's place.
  Bytes bundle(48 + plain.size());
  std::copy(iv.begin(), iv.end(), bundle.begin());
  int len = 0;
  int fin = 0;
  // The tag exists only once the final call is done, so it is fetched last, into the gap left
  // between IV and ciphertext.
  const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
                  EVP_EncryptUpdate(ctx, bundle.data() + 48, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, bundle.data() + 48 + len, &fin) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, bundle.data() + 32) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  return bundle;
}

}  // namespace

TEST(GcmBundle, SealsWhatEvpOpensWithTheWholeIv) {
  // Sizes on both sides of the 16-byte AES block, then long ones. Zero is absent because sealing
  // refuses an empty plaintext.
  for (const std::size_t n : {1u, 15u, 16u, 17u, 32u, 4096u, 100000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = patternBytes(n, 3);
    const std::optional<LWSealedBytes> bundle = LWAES256GCMEncryptBundle(kKey, plain);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->size(), n + 48);
    EXPECT_EQ(evpOpen(kKey, *bundle), plain);

    // Proves the IV was not cut to 12 bytes: with only the first 12 bytes of
    // the IV the tag does not verify.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(n);
    int len = 0;
    // Key and IV go in at once with no length set, so EVP takes 12 bytes of the IV. The rest of
    // the bundle is unchanged, which leaves the IV length as the one difference from evpOpen.
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), bundle->data()), 1);
    EVP_DecryptUpdate(ctx, out.data(), &len, bundle->data() + 48, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(bundle->data() + 32));
    EXPECT_NE(EVP_DecryptFinal_ex(ctx, out.data() + len, &len), 1);
    EVP_CIPHER_CTX_free(ctx);
  }
}

TEST(GcmBundle, OpensWhatEvpSeals) {
  const Bytes iv = patternBytes(32, 0x40);
  const Bytes plain = patternBytes(80, 9);
  const Bytes bundle = evpSeal(kKey, iv, plain);
  const std::optional<LWSecretBytes> opened = LWAES256GCMDecryptBundle(kKey, bundle);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(toVector(*opened), plain);
  // The category form gives the same.
  const auto viaCategory = lw_aes256gcmDecryptBundleWithKey(bundle, kKey);
  // This form takes the bundle first and the key second, the reverse of LWAES256GCMDecryptBundle.
  ASSERT_TRUE(viaCategory.has_value());
  EXPECT_EQ(toVector(*viaCategory), plain);
}

TEST(GcmBundle, FreshIvEverySealing) {
  const Bytes plain = patternBytes(32, 5);
  const auto a = lw_aes256gcmEncryptBundleWithKey(plain, kKey);
  const auto b = lw_aes256gcmEncryptBundleWithKey(plain, kKey);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 80u);  // a 32-byte key travels as 80 bytes
  // Key and plaintext are the same for both bundles, so equal IVs would mean that the IV is not
  // drawn anew.
  EXPECT_NE(Bytes(a->begin(), a->begin() + 32), Bytes(b->begin(), b->begin() + 32));
  EXPECT_NE(*a, *b);
  for (const auto& bundle : {*a, *b}) {
    const auto opened = LWAES256GCMDecryptBundle(kKey, bundle);
    ASSERT_TRUE(opened);
    EXPECT_EQ(toVector(*opened), plain);
  }
}

TEST(GcmBundle, RefusesBadKeysAndSizes) {
  const Bytes plain = patternBytes(10, 1);
  EXPECT_FALSE(LWAES256GCMEncryptBundle(kKey, Bytes{}));
  EXPECT_FALSE(LWAES256GCMEncryptBundle(patternBytes(31, 0), plain));
  EXPECT_FALSE(LWAES256GCMEncryptBundle(patternBytes(33, 0), plain));
  EXPECT_FALSE(LWAES256GCMEncryptBundle(Bytes{}, plain));

  const auto one = LWAES256GCMEncryptBundle(kKey, Bytes{0x42});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 49u);
  EXPECT_TRUE(LWAES256GCMDecryptBundle(kKey, *one));
  EXPECT_FALSE(LWAES256GCMDecryptBundle(patternBytes(31, 0), *one));
  EXPECT_FALSE(LWAES256GCMDecryptBundle(patternBytes(33, 0), *one));
  // Cuts off the single ciphertext byte, leaving 32 + 16 bytes: a bundle with an IV and a tag but
  // no content is refused.
  EXPECT_FALSE(LWAES256GCMDecryptBundle(kKey, pf::ByteView(*one).subview(0, 48)));
  EXPECT_FALSE(LWAES256GCMDecryptBundle(kKey, Bytes{}));
}

TEST(GcmBundle, AnyFlippedBitIsRefused) {
  const auto bundle = LWAES256GCMEncryptBundle(kKey, patternBytes(20, 2));
  ASSERT_TRUE(bundle);
  // Every bit of the IV, the tag and the ciphertext.
  for (std::size_t bit = 0; bit < bundle->size() * 8; ++bit) {
    LWSealedBytes changed = *bundle;
    // Bit 261, for example, is byte 32 with mask 0x20, in the first byte of the tag. The 68-byte
    // bundle gives 544 such changes, each made on a new copy.
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(LWAES256GCMDecryptBundle(kKey, changed)) << "bit " << bit;
  }
  Bytes otherKey = kKey;
  otherKey[31] ^= 1;
  EXPECT_FALSE(LWAES256GCMDecryptBundle(otherKey, *bundle));
}

// The primitives hold no state: threads seal and open at the same time.
TEST(CryptoConcurrency, BundlesFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; failures is shared by
    // reference and outlives them, as they are joined below.
    threads.emplace_back([t, &failures] {
      const Bytes plain = patternBytes(100 + static_cast<std::size_t>(t), static_cast<std::uint8_t>(t));
      for (int i = 0; i < kRounds; ++i) {
        const auto bundle = LWAES256GCMEncryptBundle(kKey, plain);
        // A refused sealing becomes an empty result here, so it counts as a failure and is never
        // dereferenced.
        const auto opened = bundle ? LWAES256GCMDecryptBundle(kKey, *bundle) : std::nullopt;
        if (!opened || toVector(*opened) != plain) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}
