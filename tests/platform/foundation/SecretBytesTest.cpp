// SecretBytes through an allocator that hands out memory full of garbage and
// looks at every block as it is given back.

#include "platform/foundation/SecretBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// Nonzero, so a byte that was never written or never cleansed cannot pass for a zero.
constexpr std::uint8_t kGarbage = 0xa5;

// Shared record of what the allocator did. It is global because containers copy and rebind
// allocators freely, so state inside one allocator object would be hard to reach from a test.
struct BlockLog {
  struct Freed {
    std::size_t size;
    bool allZero;
  };
  std::vector<Freed> freed;
  std::size_t allocated = 0;
  bool failNextAllocation = false;
};
BlockLog gBlocks;

// Stateless, so all instances compare equal and a block from one may be freed by another. That
// lets a moved container pass its block on instead of copying the bytes.
template <class T>
struct RecordingAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  RecordingAllocator() = default;
  template <class U>
  RecordingAllocator(const RecordingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    // The exchange disarms the flag as it reads it, so one armed failure hits one allocation and
    // later ones succeed.
    if (std::exchange(gBlocks.failNextAllocation, false)) throw std::bad_alloc();
    ++gBlocks.allocated;
    auto* block = static_cast<T*>(::operator new(n * sizeof(T)));
    std::memset(block, kGarbage, n * sizeof(T));
    return block;
  }
  void deallocate(T* block, std::size_t n) noexcept {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block);
    // The bytes must be inspected before operator delete, after which reading them is undefined.
    gBlocks.freed.push_back({n, std::all_of(bytes, bytes + n * sizeof(T), [](std::uint8_t b) { return b == 0; })});
    ::operator delete(block);
  }
  friend bool operator==(const RecordingAllocator&, const RecordingAllocator&) { return true; }
};

using Secret = pf::BasicSecretBytes<RecordingAllocator<std::uint8_t>>;

pf::Bytes filled(std::size_t n, std::uint8_t value) { return pf::Bytes(n, value); }

class SecretBytesMemory : public ::testing::Test {
 protected:
  void SetUp() override { gBlocks = {}; }

  // The bytes of a secret's whole block, past its size included.
  static std::vector<std::uint8_t> block(const Secret& secret) {
    // Goes up to capacity(), not size(), so leftovers behind the logical end show up too.
    return std::vector<std::uint8_t>(secret.data(), secret.data() + secret.capacity());
  }
};

TEST_F(SecretBytesMemory, EveryBlockGoesBackCleansed) {
  struct Case {
    const char* what;
    std::function<void(Secret&)> act;
  } cases[] = {
      {"destroyed", [](Secret&) {}},
      {"grown past its block", [](Secret& s) { s.resize(1000); }},
      {"reserved past its block", [](Secret& s) { s.reserve(5000); }},
      {"appended past its block", [](Secret& s) { s.append(filled(3000, 0x77)); }},
      {"appended to from itself",
       [](Secret& s) {
         // The source view points into the block being replaced, so the old bytes must be copied
         // before they are cleansed. Five doublings take 40 bytes to 1280.
         for (int i = 0; i < 5; ++i) s.append(s.view());
       }},
      {"assigned a larger value", [](Secret& s) { s.assign(filled(500, 0x66)); }},
      {"move-assigned over", [](Secret& s) { s = Secret(filled(8, 0x11)); }},
      {"moved into another", [](Secret& s) { Secret other(std::move(s)); }},
      {"pushed past its block",
       [](Secret& s) {
         for (int i = 0; i < 100; ++i) s.push_back(0x42);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // SetUp runs once per test, not per case, so the log is reset here while no recorded secret is
    // alive.
    gBlocks = {};
    {
      // The inner scope destroys the secret before the checks, so its last block is in the log as
      // well.
      Secret secret(filled(40, 0x5a));
      c.act(secret);
    }
    // Without this, the loop over freed blocks would pass on an empty log.
    ASSERT_FALSE(gBlocks.freed.empty());
    EXPECT_EQ(gBlocks.allocated, gBlocks.freed.size());
    for (const auto& f : gBlocks.freed) EXPECT_TRUE(f.allZero) << f.size;
  }
}

TEST_F(SecretBytesMemory, ShrinkingCleansesTheDroppedBytesAndGrowingAddsZeros) {
  Secret secret(filled(40, 0x5a));
  secret.resize(10);
  // With 40 bytes cut to 10, the whole block should read ten times 0x5a and then zeros up to the
  // capacity.
  std::vector<std::uint8_t> expected(secret.capacity(), 0);
  std::fill_n(expected.begin(), 10, 0x5a);
  EXPECT_EQ(expected, block(secret));

  secret.assign(filled(4, 0x33));
  // The shorter value overwrites bytes 0 to 3, and bytes 4 to 9 of the previous value must turn to
  // zero. Comparing whole blocks also requires the capacity to be unchanged.
  std::fill_n(expected.begin(), 10, 0);
  std::fill_n(expected.begin(), 4, 0x33);
  EXPECT_EQ(expected, block(secret));

  // Growth within the block and past it (into garbage from the allocator).
  secret.resize(30);
  // The expectation stays as it was: the 26 added bytes are zeros that were already in the block.
  EXPECT_EQ(expected, block(secret));
  secret.resize(200);
  EXPECT_EQ(200u, secret.size());
  EXPECT_TRUE(std::all_of(secret.begin() + 4, secret.end(), [](std::uint8_t b) { return b == 0; }));

  secret.clear();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::vector<std::uint8_t>(secret.capacity(), 0), block(secret));
}

TEST_F(SecretBytesMemory, AFailedAllocationChangesNothingAndSkipsNoCleansing) {
  struct Case {
    const char* what;
    std::function<void(Secret&)> act;
  } cases[] = {
      {"resize", [](Secret& s) { s.resize(5000); }},
      {"reserve", [](Secret& s) { s.reserve(5000); }},
      {"append", [](Secret& s) { s.append(filled(5000, 1)); }},
      {"assign", [](Secret& s) { s.assign(filled(5000, 1)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gBlocks = {};
    {
      Secret secret(filled(40, 0x5a));
      // Armed only after the secret has its block, so the failure strikes the growth to 5000 and
      // not the construction.
      gBlocks.failNextAllocation = true;
      EXPECT_THROW(c.act(secret), std::bad_alloc);
      EXPECT_EQ(filled(40, 0x5a), secret);
      // The old block must still be held at this point; freeing it before the new allocation
      // succeeds would lose the value.
      EXPECT_TRUE(gBlocks.freed.empty());
    }
    // One block in total: the original, released by the destructor after the failed call.
    ASSERT_EQ(1u, gBlocks.freed.size());
    EXPECT_TRUE(gBlocks.freed[0].allZero);
  }
}

TEST_F(SecretBytesMemory, AMoveHandsTheBlockOverAndLeavesNothingBehind) {
  Secret source(filled(16, 0x5a));
  // Remembered before the move, to tell a handed-over block from a copy with equal contents.
  const std::uint8_t* block = source.data();
  Secret target(std::move(source));
  EXPECT_EQ(block, target.data());
  EXPECT_TRUE(gBlocks.freed.empty());
  EXPECT_EQ(nullptr, source.data());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(0u, source.size());
  EXPECT_EQ(0u, source.capacity());
  EXPECT_EQ(filled(16, 0x5a), target);
}

TEST(SecretBytes, TakesOverAnOrdinaryBufferAndCleansesIt) {
  pf::Bytes written = filled(64, 0x5a);
  // Still valid after takeOver as long as the vector keeps its block, which the assertion on
  // data() confirms before the bytes are read.
  const std::uint8_t* memory = written.data();
  pf::SecretBytes taken = pf::SecretBytes::takeOver(std::move(written));
  EXPECT_EQ(filled(64, 0x5a), taken);
  EXPECT_TRUE(written.empty());  // NOLINT(bugprone-use-after-move)
  // The vector keeps its block after clear(): it must hold zeros now.
  ASSERT_EQ(memory, written.data());
  EXPECT_TRUE(std::all_of(memory, memory + 64, [](std::uint8_t b) { return b == 0; }));
}

TEST(SecretBytes, ComparesAndViewsLikeBytes) {
  const pf::SecretBytes secret{1, 2, 3};
  EXPECT_EQ(pf::Bytes({1, 2, 3}), secret);
  EXPECT_EQ(secret, pf::Bytes({1, 2, 3}));
  EXPECT_EQ(pf::ByteView(secret), pf::Bytes({1, 2, 3}).view());
  EXPECT_FALSE(secret == pf::Bytes({1, 2}));
  EXPECT_EQ(pf::SecretBytes(pf::Bytes({1, 2, 3})), secret);
  EXPECT_TRUE(pf::SecretBytes().empty());
  // Parentheses choose the size constructor, giving three zero bytes; braces would make a single
  // byte of value 3.
  EXPECT_EQ(pf::Bytes(3, 0), pf::SecretBytes(3));
}

}  // namespace
