// The exported C primitives: symbol export, argument checks, CBC and the
// P-256 key formats.

#include "keys/Tools/LWCryptoData.h"
#include "keys/Tools/LWCryptoPrimitives.h"
#include "platform/runtime/Class.h"
#include "tests/keys/tools/TestBytes.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

using lwtest::hexBytes;
using lwtest::toVector;
using Bytes = std::vector<std::uint8_t>;

namespace {
// The body length an MPI's 4-byte big-endian header announces.
std::size_t mpiBodyLength(const std::uint8_t* mpi) {
  // Each byte is widened before the shift, as a high byte shifted by 24 could overflow an int. For
  // example, 00 00 00 20 gives 32. The caller must make sure that four bytes are there.
  return std::size_t{mpi[0]} << 24 | std::size_t{mpi[1]} << 16 | std::size_t{mpi[2]} << 8 | mpi[3];
}
}  // namespace

TEST(CryptoPrimitives, AreExportedCSymbolsOfTheLibrary) {
  // Pairs each name with the address the linker resolved for it, to be compared with a lookup by
  // name at run time.
  const std::pair<const char*, void*> symbols[] = {
      {"qvRandBytes", reinterpret_cast<void*>(&qvRandBytes)},
      {"qvPBKDF2", reinterpret_cast<void*>(&qvPBKDF2)},
      {"qvaes256gcmEncrypt", reinterpret_cast<void*>(&qvaes256gcmEncrypt)},
      {"qvaes256gcmDecrypt", reinterpret_cast<void*>(&qvaes256gcmDecrypt)},
      {"qvsha256HMAC", reinterpret_cast<void*>(&qvsha256HMAC)},
      {"qvaes256cbcNoPaddingEncrypt", reinterpret_cast<void*>(&qvaes256cbcNoPaddingEncrypt)},
      {"qvaes256cbcNoPaddingDecrypt", reinterpret_cast<void*>(&qvaes256cbcNoPaddingDecrypt)},
      {"qvecdhGenKeys", reinterpret_cast<void*>(&qvecdhGenKeys)},
      {"qvecdhGenSecret", reinterpret_cast<void*>(&qvecdhGenSecret)},
  };
  for (const auto& [name, address] : symbols) {
    SCOPED_TRACE(name);
    void* found = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(found, nullptr);
    // Equal addresses mean that the name leads to the very function this test calls, not to a
    // second definition loaded elsewhere.
    EXPECT_EQ(found, address);
    Dl_info info{};
    ASSERT_NE(dladdr(found, &info), 0);
    // dladdr reports which loaded file holds the address. Functions linked statically into the
    // test program would give that program's name instead.
    EXPECT_NE(std::string(info.dli_fname).find("liblanternway"), std::string::npos) << info.dli_fname;
  }
}

TEST(CryptoPrimitives, RefuseOversizedLengthsAndMissingBuffers) {
  unsigned char buf[64] = {};
  unsigned char key[32] = {};
  unsigned char tag[16] = {};
  // Far beyond the 64 bytes of buf, so these calls must be refused before any data is touched.
  // INT_MAX still fits an int, which means the accepted limit lies below it.
  const size_t huge = static_cast<size_t>(INT_MAX);
  EXPECT_EQ(qvRandBytes(buf, huge), 0);
  EXPECT_EQ(qvRandBytes(nullptr, 16), 0);
  // The huge value stands first as the output length, then as the password length, so both are
  // checked.
  EXPECT_EQ(qvPBKDF2("pw", 2, buf, 8, 1, huge, buf), 0);
  EXPECT_EQ(qvPBKDF2("pw", huge, buf, 8, 1, 16, buf), 0);
  EXPECT_EQ(qvPBKDF2("pw", 2, buf, 8, 0, 16, buf), 0);  // no iterations
  EXPECT_EQ(qvsha256HMAC(key, 32, buf, huge, buf), 0);
  EXPECT_EQ(qvsha256HMAC(key, 32, buf, 16, nullptr), 0);
  EXPECT_EQ(qvaes256gcmEncrypt(buf, 12, key, buf, huge, buf, nullptr, tag, 16), 0);
  // An empty IV is refused, as one that is too long is below.
  EXPECT_EQ(qvaes256gcmEncrypt(buf, 0, key, buf, 16, buf, nullptr, tag, 16), 0);
  unsigned char longIv[129] = {};  // past OpenSSL's GCM limit of 128 bytes
  EXPECT_EQ(qvaes256gcmEncrypt(longIv, sizeof longIv, key, buf, 16, buf, nullptr, tag, 16), 0);
  EXPECT_EQ(qvaes256gcmDecrypt(longIv, sizeof longIv, key, buf, 16, buf, nullptr, tag, 16), 0);
  // The boundary itself: 128 bytes pass where 129 were refused, so the limit is inclusive.
  EXPECT_EQ(qvaes256gcmEncrypt(longIv, 128, key, buf, 16, buf, nullptr, tag, 16), 1);
  EXPECT_EQ(qvaes256gcmEncrypt(buf, 12, nullptr, buf, 16, buf, nullptr, tag, 16), 0);
  // A GCM tag is at most 16 bytes long, so lengths 0 and 17 fall just outside the range on either
  // side.
  EXPECT_EQ(qvaes256gcmEncrypt(buf, 12, key, buf, 16, buf, nullptr, tag, 0), 0);
  EXPECT_EQ(qvaes256gcmEncrypt(buf, 12, key, buf, 16, buf, nullptr, tag, 17), 0);
  EXPECT_EQ(qvaes256gcmDecrypt(buf, 12, key, buf, 16, nullptr, nullptr, tag, 16), 0);
  EXPECT_EQ(qvaes256cbcNoPaddingEncrypt(buf, 16, key, buf, huge, buf, nullptr), 0);
  // Nothing is left on OpenSSL's error queue by a refusal.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CryptoPrimitives, GcmLeavesTheErrorQueueAsItFoundIt) {
  unsigned char key[32] = {7};
  unsigned char iv[32] = {8};
  unsigned char plain[40] = {9};
  unsigned char sealed[40];
  unsigned char opened[40];
  unsigned char tag[16];
  // An error the caller left on the queue stays there, alone, through
  // successes and a refused tag.
  ERR_raise(ERR_LIB_USER, 42);
  // Peeking leaves the error on the queue, which the checks at the end depend on.
  const unsigned long callers = ERR_peek_last_error();
  ASSERT_EQ(qvaes256gcmEncrypt(iv, 32, key, plain, 40, sealed, nullptr, tag, 16), 1);
  EXPECT_EQ(qvaes256gcmDecrypt(iv, 32, key, sealed, 40, opened, nullptr, tag, 16), 1);
  // One flipped bit makes the tag wrong, so the decryption fails and has an error of its own to
  // clear away.
  tag[3] ^= 0x10;
  EXPECT_EQ(qvaes256gcmDecrypt(iv, 32, key, sealed, 40, opened, nullptr, tag, 16), 0);
  // Takes the oldest entry off the queue, and the next call must find it empty. Together they show
  // that the caller's error was neither dropped nor joined by another.
  EXPECT_EQ(ERR_get_error(), callers);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST(CryptoPrimitives, GcmOfEmptyInputStillAuthenticates) {
  unsigned char key[32] = {1};
  unsigned char iv[32] = {2};
  unsigned char tag[16] = {};
  // Starts at a value that cannot be the answer, so the 0 checked below must have been written by
  // the call.
  size_t length = 99;
  // Null input and output are accepted when the length is 0, while a null output with 16 bytes of
  // input is refused in the test above.
  ASSERT_EQ(qvaes256gcmEncrypt(iv, 32, key, nullptr, 0, nullptr, &length, tag, 16), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(qvaes256gcmDecrypt(iv, 32, key, nullptr, 0, nullptr, nullptr, tag, 16), 1);
  // With no ciphertext the tag is all there is to check, so a changed tag must still be refused.
  tag[0] ^= 1;
  EXPECT_EQ(qvaes256gcmDecrypt(iv, 32, key, nullptr, 0, nullptr, nullptr, tag, 16), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// NIST SP 800-38A, F.2.5 / F.2.6 (CBC-AES256).
TEST(CryptoPrimitives, CbcNoPaddingKnownAnswer) {
  const Bytes key = hexBytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const Bytes iv = hexBytes("000102030405060708090a0b0c0d0e0f");
  const Bytes plain = hexBytes(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher = hexBytes(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
  // Without padding the output is exactly as long as the input, here 64 bytes or four blocks.
  Bytes out(plain.size());
  size_t length = 0;
  ASSERT_EQ(
      qvaes256cbcNoPaddingEncrypt(iv.data(), iv.size(), key.data(), plain.data(), plain.size(), out.data(), &length),
      1);
  EXPECT_EQ(length, plain.size());
  EXPECT_EQ(out, cipher);
  // The length pointer is optional, as this null shows. The buffer still holds the ciphertext from
  // before, so the comparison below proves that it was overwritten.
  ASSERT_EQ(
      qvaes256cbcNoPaddingDecrypt(iv.data(), iv.size(), key.data(), cipher.data(), cipher.size(), out.data(), nullptr),
      1);
  EXPECT_EQ(out, plain);

  // A 12-byte IV, or an input that is not whole blocks, is refused.
  EXPECT_EQ(qvaes256cbcNoPaddingEncrypt(iv.data(), 12, key.data(), plain.data(), 16, out.data(), nullptr), 0);
  // 20 bytes are one block and 4 more, and with no padding there is nothing to fill up the second
  // block.
  EXPECT_EQ(qvaes256cbcNoPaddingEncrypt(iv.data(), 16, key.data(), plain.data(), 20, out.data(), nullptr), 0);
  EXPECT_EQ(qvaes256cbcNoPaddingDecrypt(iv.data(), 16, key.data(), cipher.data(), 20, out.data(), nullptr), 0);
}

TEST(CryptoPrimitives, EcdhKeyPairFormatsAndAgreement) {
  // The calls below allocate these buffers and hand them over, so this test has to free them at
  // the end.
  unsigned char* pubA = nullptr;
  unsigned char* privA = nullptr;
  unsigned char* pubB = nullptr;
  unsigned char* privB = nullptr;
  size_t pubALen = 0, privALen = 0, pubBLen = 0, privBLen = 0;
  ASSERT_EQ(qvecdhGenKeys(&pubA, &pubALen, &privA, &privALen), 1);
  ASSERT_EQ(qvecdhGenKeys(&pubB, &pubBLen, &privB, &privBLen), 1);

  // Compressed point; MPI scalar whose 4-byte length header matches.
  EXPECT_EQ(pubALen, 33u);
  // A compressed point is one prefix byte and the 32-byte x coordinate. The prefix, 2 or 3, tells
  // whether y is even or odd.
  EXPECT_TRUE(pubA[0] == 2 || pubA[0] == 3);
  // Must stop the test on failure, since the next lines read the four header bytes and the first
  // body byte.
  ASSERT_GE(privALen, 5u);
  EXPECT_EQ(mpiBodyLength(privA) + 4, privALen);
  // The top bit of the first body byte is the sign of an MPI. A scalar that has this bit set gets
  // a zero byte in front to stay positive.
  EXPECT_EQ(privA[4] & 0x80, 0);  // never negative

  unsigned char* secretAB = nullptr;
  unsigned char* secretBA = nullptr;
  size_t abLen = 0, baLen = 0;
  // Each side combines its own private key with the other's public key, and both must reach the
  // same secret.
  ASSERT_EQ(qvecdhGenSecret(pubB, pubBLen, privA, privALen, &secretAB, &abLen), 1);
  ASSERT_EQ(qvecdhGenSecret(pubA, pubALen, privB, privBLen, &secretBA, &baLen), 1);
  EXPECT_EQ(abLen, 32u);
  // An assertion and not an expectation, because memcmp below reads abLen bytes from both buffers.
  ASSERT_EQ(abLen, baLen);
  EXPECT_EQ(std::memcmp(secretAB, secretBA, abLen), 0);

  // Refusals: null or empty arguments, a damaged point, a negative scalar.
  unsigned char* none = nullptr;
  size_t noneLen = 0;
  EXPECT_EQ(qvecdhGenKeys(nullptr, &noneLen, &none, &noneLen), 0);
  EXPECT_EQ(qvecdhGenSecret(pubB, 0, privA, privALen, &none, &noneLen), 0);
  EXPECT_EQ(qvecdhGenSecret(pubB, pubBLen, privA, 0, &none, &noneLen), 0);
  EXPECT_EQ(qvecdhGenSecret(pubB, pubBLen, privA, privALen, nullptr, &noneLen), 0);
  Bytes badPoint(pubB, pubB + pubBLen);
  // 5 is not a valid prefix for an encoded point.
  badPoint[0] = 0x05;
  EXPECT_EQ(qvecdhGenSecret(badPoint.data(), badPoint.size(), privA, privALen, &none, &noneLen), 0);
  Bytes negative(privA, privA + privALen);
  // Sets the sign bit, which turns the scalar negative without changing its length.
  negative[4] |= 0x80;
  EXPECT_EQ(qvecdhGenSecret(pubB, pubBLen, negative.data(), negative.size(), &none, &noneLen), 0);
  // The header now announces one byte more than there is.
  Bytes truncated(privA, privA + privALen - 1);
  EXPECT_EQ(qvecdhGenSecret(pubB, pubBLen, truncated.data(), truncated.size(), &none, &noneLen), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The buffers are released with std::free, not with delete, so they have to come from malloc.
  for (unsigned char* p : {pubA, privA, pubB, privB, secretAB, secretBA}) std::free(p);
}

TEST(CryptoDataFunctions, KeyAgreementThroughSecretBuffers) {
  pf::Bytes pubA, pubB;
  LWSecretBytes privA, privB;
  ASSERT_TRUE(LWECDHGenKeys(&pubA, &privA));
  ASSERT_TRUE(LWECDHGenKeys(&pubB, &privB));
  // The refused call is given privA too. The agreement below still works, so it left that key as
  // it was.
  EXPECT_FALSE(LWECDHGenKeys(nullptr, &privA));
  EXPECT_EQ(pubA.size(), 33u);
  // An MPI: a 4-byte length, then the scalar's minimal bytes (one more for
  // a high bit). A scalar with a leading zero byte, one key in 256, is shorter.
  ASSERT_GE(privA.size(), 5u);
  // The upper bound is 4 header bytes, 32 scalar bytes and one zero byte for a set high bit: 37.
  EXPECT_LE(privA.size(), 37u);
  // The temporary vector lives until the whole expression ends, so its data pointer is still valid
  // inside mpiBodyLength.
  EXPECT_EQ(mpiBodyLength(toVector(privA).data()) + 4, privA.size());
  const auto ab = LWECDHGenSecret(pubB, privA);
  const auto ba = LWECDHGenSecret(pubA, privB);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(ab->size(), 32u);
  EXPECT_EQ(toVector(*ab), toVector(*ba));
  EXPECT_FALSE(LWECDHGenSecret(pf::Bytes{}, privA));

  // The bus key: PBKDF2 of the shared secret with a 32-byte salt, 1 round.
  const auto salt = LWRandBytes(32);
  ASSERT_TRUE(salt);
  EXPECT_EQ(salt->size(), 32u);
  const auto busKey = LWPBKDF2(*ab, *salt, 1, 32);
  ASSERT_TRUE(busKey);
  EXPECT_EQ(busKey->size(), 32u);
  // Either side of the agreement gets the same bus key, provided that both use the same salt,
  // round count and length.
  EXPECT_EQ(toVector(*LWPBKDF2(*ba, *salt, 1, 32)), toVector(*busKey));
  // An output length of 0 is refused and does not give an empty key.
  EXPECT_FALSE(LWPBKDF2(*ab, *salt, 1, 0));
}

TEST(CryptoDataFunctions, Sha256HmacForAnyKeyLength) {
  // RFC 4231 test case 2.
  const auto mac = LWSHA256HMAC(lwtest::textBytes("Jefe"), lwtest::textBytes("what do ya want for nothing?"));
  ASSERT_TRUE(mac);
  EXPECT_EQ(toVector(*mac), hexBytes("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  // The empty key is a valid HMAC key (openssl dgst -sha256 -hmac '' of "").
  const auto empty = LWSHA256HMAC(pf::Bytes{}, pf::Bytes{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(toVector(*empty), hexBytes("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

TEST(SecretBuffer, OwnsResizesAndMoves) {
  // The view points into a temporary that is gone after this statement, so the buffer must have
  // copied the bytes for the next check to hold.
  LWSecretBytes a(pf::ByteView(hexBytes("0102030405")));
  EXPECT_EQ(toVector(a), hexBytes("0102030405"));
  a.resize(2);
  EXPECT_EQ(toVector(a), hexBytes("0102"));
  a.resize(8);  // grows beyond the block: the content kept, new bytes zero (cut-off bytes never come back)
  EXPECT_EQ(toVector(a), hexBytes("0102000000000000"));
  ASSERT_TRUE(a.sensitiveData());
  EXPECT_EQ(pf::objectGetClassName(a.sensitiveData().get()), "LWSensitiveMutableData");
  LWSecretBytes b = std::move(a);
  // A moved-from buffer has to be empty, so that the bytes have a single owner.
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.size(), 8u);
  // Built from a size, the buffer starts out as zero bytes.
  EXPECT_EQ(toVector(LWSecretBytes(3)), hexBytes("000000"));
  EXPECT_TRUE(LWSecretBytes(0).empty());
}
