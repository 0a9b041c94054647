// The bus key against fixtures computed by an independent Python script
// (tests/data/bus/make_bus_fixtures.py, on the `cryptography` package), for
// the SDK and for the reference client app alike.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>

#include "engine/bus/LWAppInterfaceBusKey.h"
#include "engine/bus/LWAppInterfaceBusKey.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/Env.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/JsonReader.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::ReferenceClientApp;

// Checks the SDK's key derivation and the reference client's against the same precomputed values,
// so a mistake made alike on both sides would still show. The JSON is read once into a static,
// fixture() decodes its hex entries, and mpi() wraps the host's private scalar for the SDK, while
// the client takes its scalar raw. Further tests open sealed bundles under the derived keys, spoil
// the inputs one by one, and compare the file digest with OpenSSL's.
const lwtest::JsonValue& fixtures() {
  static const lwtest::JsonValue value = lwtest::readJsonFile(LW_SOURCE_DIR "/tests/data/bus/bus_key_fixtures.json");
  return value;
}

pf::Bytes fixture(const char* name) { return ReferenceClientApp::fromHex(fixtures()[name].str()); }

// The private scalar as the SDK keeps it: OpenSSL's MPI form (four-byte
// big-endian length, magnitude with a zero byte before a set high bit).
pf::Bytes mpi(const pf::Bytes& scalar) {
  std::vector<std::uint8_t> magnitude(scalar.data(), scalar.data() + scalar.size());
  // MPI numbers are signed, so a leading byte of 0x80 or more would read as negative without the
  // extra zero. front() needs a scalar that is not empty.
  if (magnitude.front() & 0x80) magnitude.insert(magnitude.begin(), 0);
  const std::size_t n = magnitude.size();
  // The length counts the added zero. A 32-byte scalar starting with 0x9c becomes 33 bytes, stored
  // after the length 00 00 00 21.
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), magnitude.begin(), magnitude.end());
  return pf::Bytes(std::move(out));
}

// Derives the key from the host's side of the fixtures. A failed derivation comes back as empty
// bytes, which cannot equal a fixture key and so fails the comparison.
pf::Bytes sdkBusKey(bool appVerification, const pf::Bytes& digest) {
  const pf::Bytes privateKey = mpi(fixture("hostScalar"));
  const pf::Bytes clientKey = fixture("clientPublicKey");
  const pf::Bytes salt = fixture("salt");
  LWBusKeyInputs inputs{privateKey, clientKey, salt, appVerification, digest};
  std::optional<LWSecretBytes> key = LWDeriveBusKey(inputs);
  return key ? pf::Bytes(key->view()) : pf::Bytes();
}

// expected holds the name of a fixture entry, not the key itself.
struct KeyCase {
  const char* name;
  bool appVerification;
  bool withDigest;
  const char* expected;
};

class BusKeyFixture : public ::testing::TestWithParam<KeyCase> {};

// Both sides must reach the same key from opposite halves: the host's scalar with the client's
// public key, and the client's scalar with the host's public key.
TEST_P(BusKeyFixture, SdkAndReferenceClientDeriveTheScriptsKey) {
  const KeyCase& c = GetParam();
  const pf::Bytes digest = c.withDigest ? fixture("executableDigest") : pf::Bytes();
  const pf::Bytes expected = fixture(c.expected);
  EXPECT_EQ(sdkBusKey(c.appVerification, digest), expected);
  // The client's side of the same exchange.
  EXPECT_EQ(ReferenceClientApp::deriveBusKey(fixture("clientScalar"), fixture("hostPublicKey"), fixture("salt"),
                                             c.appVerification, digest),
            expected);
}

// The "plain" row passes a digest with verification off and still expects the plain key, so the
// digest must not count there. With verification on, an empty digest still gives a key, but a
// different one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusKeyFixture,
    ::testing::Values(KeyCase{"plain", false, true, "busKey"}, KeyCase{"verified", true, true, "busKeyVerified"},
                      KeyCase{"verifiedWithoutDigest", true, false, "busKeyVerifiedWithoutDigest"}),
    [](const auto& info) { return std::string(info.param.name); });

// AES-GCM authenticates what it opens, so a wrong key gives no result instead of garbage bytes.
// That makes a failed opening a sure sign of a different bus key.
TEST(BusKey, ScriptSealedKeyOpensUnderTheDerivedKeyOnly) {
  const pf::Bytes sealed = fixture("sealedAppKey");
  ASSERT_EQ(sealed.size(), 80u);
  std::optional<LWSecretBytes> opened = LWAES256GCMDecryptBundle(sdkBusKey(false, {}), sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(pf::Bytes(opened->view()), fixture("appKey"));
  // Under the verified key the same bundle does not open, and its own one does.
  EXPECT_FALSE(LWAES256GCMDecryptBundle(sdkBusKey(true, fixture("executableDigest")), sealed));
  opened = LWAES256GCMDecryptBundle(sdkBusKey(true, fixture("executableDigest")), fixture("sealedAppKeyVerified"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(pf::Bytes(opened->view()), fixture("appKey"));
}

TEST(BusKey, MissingOrBadInputsGiveNoKey) {
  const pf::Bytes privateKey = mpi(fixture("hostScalar"));
  const pf::Bytes clientKey = fixture("clientPublicKey");
  const pf::Bytes salt = fixture("salt");
  pf::Bytes offCurve = clientKey;
  // Byte 0 of an encoded point states its form, so the change lands in the x coordinate. Length
  // and form stay valid, and what has to fail is the decoding of the point.
  offCurve.data()[1] ^= 0xff;
  // Each row spoils one input and keeps the other two valid, so a missing key can be put down to
  // that input.
  const struct {
    pf::ByteView privateKey, clientKey, salt;
  } cases[] = {{{}, clientKey, salt},
               {privateKey, {}, salt},
               {privateKey, clientKey, {}},
               {privateKey, offCurve, salt}};
  for (const auto& c : cases) {
    // Verification is off, so the empty digest cannot be the reason for the failure.
    EXPECT_FALSE(LWDeriveBusKey({c.privateKey, c.clientKey, c.salt, false, {}}));
  }
}

}  // namespace

namespace {

// The executable's digest matches OpenSSL's own over the whole file; each
// failure is logged with its line and gives no digest.
TEST(BusKey, ExecutableDigestAndItsFailureLines) {
  const std::filesystem::path dir = lwtest::makeTempDirectory("digest");
  const std::string file = (dir / "executable").string();
  std::string content(200000, 'x');
  // 7 is odd, so the bytes run through all 256 values before they repeat; i = 37 gives 259, stored
  // as 3. Content that varies makes misplaced or repeated bytes change the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(pf::Env::posix().writeFileInPlace(file, pf::ByteView(std::string_view(content)), false).ok());
  pf::Bytes expected(32);
  // OpenSSL hashes the buffer in memory in one call, independent of how LWFileDigest reads the
  // file.
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), expected.data());
  EXPECT_EQ(LWFileDigest(file, EVP_sha256()), expected);

  // Capturing starts after the successful digest, so the count below covers the failures alone.
  pf::SystemLogCapture log;
  // The file exists, which leaves the null algorithm as the cause.
  EXPECT_FALSE(LWFileDigest(file, nullptr));
  EXPECT_EQ(log.count("[Lanternway:Error] Cannot initialize SHA256."), 1u);
  EXPECT_FALSE(LWFileDigest((dir / "missing").string(), EVP_sha256()));
  // Matched as a fragment because the text after the colon depends on the system's error.
  EXPECT_TRUE(log.contains("Cannot open main executable due to error: "));
  std::filesystem::remove_all(dir);
}

}  // namespace
