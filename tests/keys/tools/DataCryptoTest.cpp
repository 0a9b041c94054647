// Digests, HMACs and AES-ECB on data.

#include "keys/Tools/LWDataCrypto.h"
#include "tests/keys/tools/TestBytes.h"

#include <gtest/gtest.h>

#include <functional>

using lwtest::hexBytes;
using lwtest::textBytes;
using lwtest::toVector;
using Bytes = std::vector<std::uint8_t>;

// FIPS 180 / RFC 1321 digests of "abc"; RFC 2202 / RFC 4231 HMACs with the
// key "Jefe" over "what do ya want for nothing?".
TEST(DataCrypto, DigestsAndHmacsKnownAnswers) {
  struct Case {
    const char* name;
    std::function<pf::Bytes(pf::ByteView)> digest;
    // Takes the data first and the key second. The result is optional because an HMAC can report
    // failure, while the digests return their bytes directly.
    std::function<std::optional<pf::Bytes>(pf::ByteView, pf::ByteView)> hmac;
    const char* digestOfAbc;
    const char* hmacOfJefe;
  };
  const Case cases[] = {
      {"MD5", lw_md5, lw_hmacMD5WithKey, "900150983cd24fb0d6963f7d28e17f72", "750c783e6ab0b503eaa86e310a5db738"},
      {"SHA1", lw_sha1, lw_hmacSHA1WithKey, "a9993e364706816aba3e25717850c26c9cd0d89d",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"SHA224", lw_sha224, lw_hmacSHA224WithKey, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {"SHA256", lw_sha256, lw_hmacSHA256WithKey, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"SHA384", lw_sha384, lw_hmacSHA384WithKey,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {"SHA512", lw_sha512, lw_hmacSHA512WithKey,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d44"
       "23643ce80e2a9ac94fa54ca49f",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1"
       "a34d4a6b4b636e070a38bce737"},
  };
  for (const Case& c : cases) {
    // Names the algorithm in a failure message, as the checks in the loop are the same for all
    // rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.digest(textBytes("abc")), hexBytes(c.digestOfAbc));
    const auto mac = c.hmac(textBytes("what do ya want for nothing?"), textBytes("Jefe"));
    ASSERT_TRUE(mac);
    EXPECT_EQ(*mac, hexBytes(c.hmacOfJefe));
  }
  // Empty input is valid and has a digest of its own.
  EXPECT_EQ(lw_sha256(Bytes{}), hexBytes("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// NIST SP 800-38A F.1.5 (ECB-AES256), plus PKCS#7 padding.
TEST(DataCrypto, Aes256EcbWithPadding) {
  const Bytes key = hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes block = hexBytes("6bc1bee22e409f96e93d7e117393172a");
  const auto sealed = lw_aesEncryptWithKey(block, key);
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->size(), 32u);  // a whole padding block follows
  // The published answer covers the first block alone. ECB encrypts blocks independently, so the
  // padding block that follows does not change it.
  EXPECT_EQ(Bytes(sealed->begin(), sealed->begin() + 16), hexBytes("f3eed1bdb5d2a03c064b5a7e3db181f8"));
  const auto opened = lw_aesDecryptWithKey(*sealed, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(toVector(*opened), block);

  // Sizes: 16 * (n / 16 + 1).
  for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u}) {
    const Bytes plain(n, 0x5a);
    const auto c = lw_aesEncryptWithKey(plain, key);
    ASSERT_TRUE(c) << n;
    EXPECT_EQ(c->size(), 16 * (n / 16 + 1));
    const auto p = lw_aesDecryptWithKey(*c, key);
    ASSERT_TRUE(p) << n;
    EXPECT_EQ(toVector(*p), plain);
  }

  // Only the first 32 bytes of a longer key count.
  Bytes longKey = key;
  // Adds eight bytes of 0xee after the 32 real ones.
  longKey.resize(40, 0xee);
  // ECB takes no IV, so the same key and data give the same bytes and the two ciphertexts can be
  // compared directly.
  EXPECT_EQ(*lw_aesEncryptWithKey(block, longKey), *sealed);

  // Refusals: short key, partial block, bad padding.
  EXPECT_FALSE(lw_aesEncryptWithKey(block, pf::ByteView(key).subview(0, 31)));
  EXPECT_FALSE(lw_aesDecryptWithKey(*sealed, pf::ByteView(key).subview(0, 31)));
  // 20 bytes are not a whole number of blocks.
  EXPECT_FALSE(lw_aesDecryptWithKey(pf::ByteView(*sealed).subview(0, 20), key));
  // Even an empty plaintext encrypts to 16 bytes, so an empty ciphertext cannot be genuine and is
  // refused.
  EXPECT_FALSE(lw_aesDecryptWithKey(Bytes{}, key));
  EXPECT_FALSE(lw_aesDecryptWithKey(pf::ByteView(*sealed).subview(0, 16), key));  // last block is data, not padding
}

// NIST SP 800-38A F.1.2 (ECB-AES128 decryption), no padding.
TEST(DataCrypto, Aes128EcbDecryptWithoutPadding) {
  const Bytes key = hexBytes("2b7e151628aed2a6abf7158809cf4f3c");
  const Bytes cipher = hexBytes("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf");
  // Nothing is stripped here: two blocks go in and all 32 bytes come out, and the last block is
  // not examined for padding.
  const auto plain = lw_aesDecryptWithKey128(cipher, key);
  ASSERT_TRUE(plain);
  EXPECT_EQ(toVector(*plain), hexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"));
  // One byte short of the 16 that AES-128 needs.
  EXPECT_FALSE(lw_aesDecryptWithKey128(cipher, pf::ByteView(key).subview(0, 15)));
  // One byte past a whole block, so the input is refused and not cut down to 16.
  EXPECT_FALSE(lw_aesDecryptWithKey128(pf::ByteView(cipher).subview(0, 17), key));
}
