/*
 * Checks the arithmetic between logical cipher blocks and physical file blocks, first against a
 * table of chosen numbers, then by walking the physical blocks and rebuilding the expected answers
 * from the block types met so far. call() folds a refusal into kNone, so refusals compare like
 * ordinary results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "keys/securefile/LWSecureFileBlocks.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;

// Any nonzero status becomes kNone, whatever the function left in out.
uint64_t call(int (*f)(uint64_t, uint64_t*), uint64_t n) {
  uint64_t out = 0;
  return f(n, &out) == 0 ? out : kNone;
}

TEST(SecureFileBlockMapping, TheFormatsOwnExamples) {
  struct Case {
    uint64_t n, physical, ivac, entry, hmacBlock, hmacIndex;
  } cases[] = {
      {0, 1, kNone, 0, kNone, kNone},
      {29, 30, kNone, 29, kNone, kNone},
      {30, 32, 31, 0, kNone, 0},
      {157, 159, 31, 127, kNone, 0},
      {158, 161, 160, 0, kNone, 1},
      {3869, 3900, 3772, 127, kNone, 29},
      {3870, 3903, 3902, 0, 3901, 0},
      {20254, 20416, 20415, 0, 20414, 0},
      {1052445, 1060732, 1060604, 127, 1044220, 127},
      {1052446, kNone, kNone, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.physical, call(LWSFBCipherBlockNumToActual, c.n));
    // kNone is passed through because multiplying it by 4096 would wrap. Block 29 is physical 30,
    // so its offset is 122880.
    EXPECT_EQ(c.physical == kNone ? kNone : c.physical * 4096, call(LWSFBCipherBlockNumToOffset, c.n));
    EXPECT_EQ(c.ivac, call(LWSFBCipherBlockNumToIVACBlockNum, c.n));
    EXPECT_EQ(c.entry, call(LWSFBCipherBlockNumToIVACIdx, c.n));
    EXPECT_EQ(c.hmacBlock, call(LWSFBCipherBlockNumToHMACBlockNum, c.n));
    EXPECT_EQ(c.hmacIndex, call(LWSFBCipherBlockNumToHMACIdx, c.n));
  }
  // 1044220 is the last of 64 HMAC blocks, hence index 63; 3902 is an IVAC block and is refused.
  EXPECT_EQ(63u, call(LWSFBHMACBlockNumToHMACIdx, 1044220));
  EXPECT_EQ(kNone, call(LWSFBHMACBlockNumToHMACIdx, 3902));

  struct Kind {
    uint64_t b;
    int kind;
  } kinds[] = {{0, LWSFBlockHeader},       {1, LWSFBlockCipher},    {30, LWSFBlockCipher}, {31, LWSFBlockIVAC},
               {3900, LWSFBlockCipher},    {3901, LWSFBlockHMAC},   {3902, LWSFBlockIVAC}, {3903, LWSFBlockCipher},
               {1060732, LWSFBlockCipher}, {1060733, LWSFBlockNone}};
  for (const auto& k : kinds) EXPECT_EQ(k.kind, LWSFBBlockNumToType(k.b)) << k.b;
}

// Every logical block maps to its own physical cipher block, in order and
// without gaps other than table blocks; its IVAC block is the nearest IVAC
// block before it and its HMAC block the nearest HMAC block; the totals
// match the format's counts.
TEST(SecureFileBlockMapping, InvariantsOverTheWholeRange) {
  uint64_t previous = 0, cipher = 0, ivac = 0, hmac = 0, lastIvac = 0, lastHmac = 0, ivacEntries = 0;
  for (uint64_t b = 0; b <= 1060732; ++b) {
    const int kind = LWSFBBlockNumToType(b);
    if (kind == LWSFBlockIVAC) {
      ++ivac;
      lastIvac = b;
      // Entries count from zero again after each IVAC block.
      ivacEntries = 0;
    } else if (kind == LWSFBlockHMAC) {
      ++hmac;
      lastHmac = b;
      ASSERT_EQ(hmac - 1, call(LWSFBHMACBlockNumToHMACIdx, b));
    } else if (kind == LWSFBlockCipher) {
      const uint64_t n = cipher++;
      ASSERT_EQ(b, call(LWSFBCipherBlockNumToActual, n)) << n;
      ASSERT_GT(b, previous);
      previous = b;
      // The first 30 cipher blocks come before any IVAC block, so their entry is the block number
      // itself.
      if (n < 30) {
        ASSERT_EQ(n, call(LWSFBCipherBlockNumToIVACIdx, n));
      } else {
        ASSERT_EQ(lastIvac, call(LWSFBCipherBlockNumToIVACBlockNum, n)) << n;
        ASSERT_EQ(ivacEntries++, call(LWSFBCipherBlockNumToIVACIdx, n)) << n;
      }
      if (n >= 3870) {
        ASSERT_EQ(lastHmac, call(LWSFBCipherBlockNumToHMACBlockNum, n)) << n;
        // An IVAC block and its 128 cipher blocks span 129. After HMAC block 3901, IVAC block 3902
        // gives 0 / 129 = 0 and 4031 gives 129 / 129 = 1.
        ASSERT_EQ((lastIvac - lastHmac - 1) / 129, call(LWSFBCipherBlockNumToHMACIdx, n)) << n;
      } else if (n >= 30) {
        // Before the first HMAC block the count starts at IVAC block 31: block 3869 belongs to
        // 3772, and 3741 / 129 = 29.
        ASSERT_EQ((lastIvac - 31) / 129, call(LWSFBCipherBlockNumToHMACIdx, n)) << n;
      }
    }
  }
  // With the header these add up to the whole walk: 1 + 1052446 + 8222 + 64 = 1060733 blocks,
  // numbered 0 to 1060732.
  EXPECT_EQ(1052446u, cipher);
  EXPECT_EQ(8222u, ivac);
  EXPECT_EQ(64u, hmac);
  EXPECT_EQ(4310818816ull, cipher * 4096);
}

}  // namespace
