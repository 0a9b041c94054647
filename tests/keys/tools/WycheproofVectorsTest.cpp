// Known answers from Project Wycheproof, run through the exported C
// primitives. "valid" vectors must reproduce the expected output, "invalid"
// ones must be refused. Vectors the primitives cannot express (other AES key
// sizes, associated data) are counted and left out.

#include "keys/Tools/LWCryptoPrimitives.h"
#include "tests/keys/tools/TestBytes.h"
#include "tests/support/JsonReader.h"
#include "tests/support/TestVectors.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <string>

using lwtest::hexBytes;
using lwtest::JsonValue;
using Bytes = std::vector<std::uint8_t>;

namespace {

JsonValue loadVectors(const char* name) {
  return lwtest::readJsonFile(lwtest::testVectorsDir() + "/wycheproof/" + name);
}

std::string caseName(const JsonValue& test) {
  return "tcId " + std::to_string(test["tcId"].integer()) + " (" + test["comment"].str() + ")";
}

// A big-endian scalar (possibly with leading zero bytes) in MPI form: 4-byte
// big-endian length, then the magnitude with one zero byte in front when its
// top bit is set.
Bytes scalarToMpi(const Bytes& bigEndian) {
  std::size_t start = 0;
  while (start < bigEndian.size() && bigEndian[start] == 0) ++start;
  Bytes magnitude(bigEndian.begin() + static_cast<std::ptrdiff_t>(start), bigEndian.end());
  if (!magnitude.empty() && (magnitude[0] & 0x80) != 0) magnitude.insert(magnitude.begin(), 0);
  const auto n = static_cast<std::uint32_t>(magnitude.size());
  Bytes mpi = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  mpi.insert(mpi.end(), magnitude.begin(), magnitude.end());
  return mpi;
}

struct Tally {
  int valid = 0;
  int acceptable = 0;
  int invalid = 0;
  int skipped = 0;
};

}  // namespace

// OpenSSL keeps a GCM IV of at most 128 bytes; a longer one is refused
// rather than processed. The system uses 16- and 32-byte IVs.
constexpr std::size_t kLongestGcmIv = 128;

TEST(WycheproofVectors, AesGcm256WithoutAssociatedData) {
  const JsonValue root = loadVectors("aes_gcm_test.json");
  Tally tally;
  bool saw256BitIv = false;
  for (const JsonValue& group : root["testGroups"].array()) {
    const bool usable = group["keySize"].integer() == 256;
    for (const JsonValue& test : group["tests"].array()) {
      if (!usable || !test["aad"].str().empty()) {
        ++tally.skipped;
        continue;
      }
      SCOPED_TRACE(caseName(test));
      const Bytes key = hexBytes(test["key"].str());
      const Bytes iv = hexBytes(test["iv"].str());
      const Bytes msg = hexBytes(test["msg"].str());
      const Bytes ct = hexBytes(test["ct"].str());
      const Bytes tag = hexBytes(test["tag"].str());
      const std::string& result = test["result"].str();
      ASSERT_EQ(msg.size(), ct.size());
      saw256BitIv = saw256BitIv || iv.size() == 32;

      Bytes plain(ct.size());
      size_t plainLength = 12345;
      const int opened = qvaes256gcmDecrypt(iv.data(), iv.size(), key.data(), ct.data(), ct.size(), plain.data(),
                                            &plainLength, tag.data(), tag.size());
      if (result == "invalid") {
        ++tally.invalid;
        EXPECT_EQ(opened, 0);
        continue;
      }
      ASSERT_EQ(result, "valid");
      ++tally.valid;
      if (iv.size() > kLongestGcmIv) {
        EXPECT_EQ(opened, 0) << "IV of " << iv.size() << " bytes";
        continue;
      }
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(plainLength, ct.size());
      EXPECT_EQ(plain, msg);

      Bytes sealed(msg.size());
      Bytes sealedTag(tag.size());
      size_t sealedLength = 12345;
      EXPECT_EQ(qvaes256gcmEncrypt(iv.data(), iv.size(), key.data(), msg.data(), msg.size(), sealed.data(),
                                   &sealedLength, sealedTag.data(), sealedTag.size()),
                1);
      EXPECT_EQ(sealedLength, msg.size());
      EXPECT_EQ(sealed, ct);
      EXPECT_EQ(sealedTag, tag);
    }
  }
  EXPECT_TRUE(saw256BitIv);
  // Guards against a file that silently stopped matching our filter.
  EXPECT_GE(tally.valid, 50);
  EXPECT_GE(tally.invalid, 20);
  RecordProperty("skipped", tally.skipped);
}

TEST(WycheproofVectors, EcdhP256EncodedPoints) {
  const JsonValue root = loadVectors("ecdh_secp256r1_ecpoint_test.json");
  Tally tally;
  bool sawCompressed = false;
  for (const JsonValue& group : root["testGroups"].array()) {
    ASSERT_EQ(group["curve"].str(), "secp256r1");
    for (const JsonValue& test : group["tests"].array()) {
      SCOPED_TRACE(caseName(test));
      const Bytes peer = hexBytes(test["public"].str());
      const Bytes priv = scalarToMpi(hexBytes(test["private"].str()));
      const Bytes shared = hexBytes(test["shared"].str());
      const std::string& result = test["result"].str();

      unsigned char* secret = nullptr;
      size_t secretLength = 0;
      const int derived = qvecdhGenSecret(peer.data(), peer.size(), priv.data(), priv.size(), &secret, &secretLength);
      const Bytes got = secret != nullptr ? Bytes(secret, secret + secretLength) : Bytes();
      std::free(secret);

      if (result == "invalid") {
        ++tally.invalid;
        EXPECT_EQ(derived, 0);
        continue;
      }
      // The one "acceptable" vector is a compressed peer point, the form the
      // system itself exchanges: it must work.
      if (result == "acceptable") {
        ++tally.acceptable;
      } else {
        ASSERT_EQ(result, "valid");
        ++tally.valid;
      }
      sawCompressed = sawCompressed || (peer.size() == 33 && (peer[0] == 2 || peer[0] == 3));
      EXPECT_EQ(derived, 1);
      EXPECT_EQ(got, shared);
    }
  }
  EXPECT_TRUE(sawCompressed);
  EXPECT_GE(tally.valid, 300);
  EXPECT_GE(tally.invalid, 20);
}

TEST(WycheproofVectors, HmacSha256) {
  const JsonValue root = loadVectors("hmac_sha256_test.json");
  Tally tally;
  for (const JsonValue& group : root["testGroups"].array()) {
    const auto tagLength = static_cast<std::size_t>(group["tagSize"].integer() / 8);
    for (const JsonValue& test : group["tests"].array()) {
      SCOPED_TRACE(caseName(test));
      const Bytes key = hexBytes(test["key"].str());
      const Bytes msg = hexBytes(test["msg"].str());
      const Bytes tag = hexBytes(test["tag"].str());
      unsigned char mac[32];
      ASSERT_EQ(qvsha256HMAC(key.data(), key.size(), msg.data(), msg.size(), mac), 1);
      // A truncated tag is checked against the leading bytes of the MAC.
      const bool matches = tag.size() == tagLength && CRYPTO_memcmp(mac, tag.data(), tagLength) == 0;
      if (test["result"].str() == "invalid") {
        ++tally.invalid;
        EXPECT_FALSE(matches);
      } else {
        ASSERT_EQ(test["result"].str(), "valid");
        ++tally.valid;
        EXPECT_TRUE(matches);
      }
    }
  }
  EXPECT_GE(tally.valid, 60);
  EXPECT_GE(tally.invalid, 100);
}

// The RFC 6070 vector of 16777216 iterations takes half a minute with
// OpenSSL 3; it runs only when LW_SLOW_TESTS is set.
void checkPbkdf2Vectors(bool largeIterationCounts) {
  const JsonValue root = loadVectors("pbkdf2_hmacsha1_test.json");
  int checked = 0;
  for (const JsonValue& group : root["testGroups"].array()) {
    for (const JsonValue& test : group["tests"].array()) {
      const auto iterations = static_cast<size_t>(test["iterationCount"].integer());
      if ((iterations > 100000) != largeIterationCounts) continue;
      SCOPED_TRACE(caseName(test));
      ASSERT_EQ(test["result"].str(), "valid");
      const Bytes password = hexBytes(test["password"].str());
      const Bytes salt = hexBytes(test["salt"].str());
      const Bytes dk = hexBytes(test["dk"].str());
      Bytes out(dk.size());
      EXPECT_EQ(qvPBKDF2(reinterpret_cast<const char*>(password.data()), password.size(), salt.data(), salt.size(),
                         iterations, out.size(), out.data()),
                1);
      EXPECT_EQ(out, dk);
      ++checked;
    }
  }
  EXPECT_GE(checked, largeIterationCounts ? 1 : 60);
}

TEST(WycheproofVectors, Pbkdf2HmacSha1) { checkPbkdf2Vectors(false); }

TEST(WycheproofVectors, Pbkdf2HmacSha1LargeIterationCount) {
  if (std::getenv("LW_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set LW_SLOW_TESTS to run";
  checkPbkdf2Vectors(true);
}
