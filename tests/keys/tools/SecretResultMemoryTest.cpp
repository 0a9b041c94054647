// The memory behind the crypto layer's secret results: buffers that a cipher
// or the generator fills are not zero-filled first, so what matters is that
// nothing else is ever read from them and that they are wiped on release.

#include "keys/Tools/LWCryptoData.h"
#include "tests/keys/sensitive/SensitiveBufferFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSecretKey(32, 0x5a);

Bytes plaintextOf(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x80 | (i * 11));
  return out;
}

class SecretResultMemory : public SensitiveBufferTest {};

TEST_F(SecretResultMemory, OpenedPlaintextHoldsNothingElseAndIsWipedOnRelease) {
  // Sizes around the capacity rule's steps: the buffer holds the plaintext
  // and nothing beyond it.
  for (std::size_t n : {1u, 31u, 33u, 4095u, 5000u}) {
    SCOPED_TRACE(n);
    const Bytes plain = plaintextOf(n);
    const LWSealedBytes bundle = *LWAES256GCMEncryptBundle(kSecretKey, plain);
    clearFreed();
    {
      std::optional<LWSecretBytes> opened = LWAES256GCMDecryptBundle(kSecretKey, bundle);
      ASSERT_TRUE(opened);
      EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), plain);
      EXPECT_EQ(opened->sensitiveData()->capacity(), n);
      // Growing afterwards shows zeros, never leftovers of the allocator.
      opened->resize(n + 100);
      const std::uint8_t* tail = opened->data() + n;
      EXPECT_TRUE(allZero(tail, 100));
    }
    const auto seen = freed();
    ASSERT_FALSE(seen.empty());
    for (const FreedBuffer& f : seen) EXPECT_TRUE(f.allZero) << f.size;
  }
}

TEST_F(SecretResultMemory, RefusedTagWipesTheUnverifiedPlaintext) {
  LWSealedBytes bundle = *LWAES256GCMEncryptBundle(kSecretKey, plaintextOf(300));
  bundle[40] ^= 1;  // inside the tag
  clearFreed();
  EXPECT_FALSE(LWAES256GCMDecryptBundle(kSecretKey, bundle));
  const auto seen = freed();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size, 300u);
  EXPECT_TRUE(seen[0].allZero);
}

TEST_F(SecretResultMemory, AllocationFailureOfASecretResultRaises) {
  const LWSealedBytes bundle = *LWAES256GCMEncryptBundle(kSecretKey, plaintextOf(64));
  LWSensitiveDataTesting::setCalloc([](std::size_t, std::size_t) -> void* { return nullptr; });
  const pf::Exception open = caught([&] { (void)LWAES256GCMDecryptBundle(kSecretKey, bundle); });
  const pf::Exception random = caught([] { (void)LWRandBytes(32); });
  LWSensitiveDataTesting::setCalloc(nullptr);
  EXPECT_EQ(open.name(), pf::NSMallocException);
  EXPECT_EQ(open.reason(), "*** calloc(64, 1) failed");
  EXPECT_EQ(random.name(), pf::NSMallocException);
  EXPECT_EQ(random.reason(), "*** calloc(32, 1) failed");
}

}  // namespace
