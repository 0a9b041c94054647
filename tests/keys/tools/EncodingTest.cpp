// Base64 and hexadecimal text.

#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWHex.h"
#include "tests/keys/tools/TestBytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <random>

using lwtest::hexBytes;
using lwtest::textBytes;
using Bytes = std::vector<std::uint8_t>;

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> table[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : table) {
    EXPECT_EQ(qvlwBase64Encode(textBytes(plain)), encoded);
    EXPECT_EQ(qvlwDataFromBase64String(encoded), textBytes(plain));
  }
  EXPECT_EQ(qvlwBase64Encode(hexBytes("fbff")), "+/8=");
}

TEST(Base64, MatchesOpenSslOnRandomData) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 200; ++n) {
    Bytes data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data.data(), static_cast<int>(n));
    expected.resize(static_cast<std::size_t>(written));
    const std::string encoded = qvlwBase64Encode(data);
    ASSERT_EQ(encoded, expected) << n;
    ASSERT_EQ(qvlwDataFromBase64String(encoded), data) << n;
  }
}

TEST(Base64, DecoderSkipsCharactersOutsideTheAlphabet) {
  const std::pair<const char*, const char*> table[] = {
      {"Zm9v\n", "foo"},     // trailing line break after a full group
      {"Z m\r\n9v", "foo"},  // white space anywhere
      {"Zm=9v", "foo"},      // "=" is skipped wherever it stands
      {"Zm9vYg", "foob"},    // missing padding: 2 characters give 1 byte
      {"Zm9vYmE", "fooba"},  // 3 characters give 2 bytes
      {"Zm9vY", "foo"},      // a lone trailing character gives nothing
      {"*Zm-9v_", "foo"},    // any other character is skipped too
      {"====", ""},
  };
  for (const auto& [text, plain] : table) {
    EXPECT_EQ(qvlwDataFromBase64String(text), textBytes(plain)) << text;
  }
  // Not ASCII at all: empty data.
  EXPECT_TRUE(qvlwDataFromBase64String("Zm9v\xc3\xa9").empty());
}

TEST(Hex, EncodesLowerCaseAndRoundTripsEveryByte) {
  EXPECT_EQ(lw_hexadecimalString(Bytes{}), "");
  EXPECT_EQ(lw_hexadecimalString(hexBytes("00ff10abCD")), "00ff10abcd");
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = lw_hexadecimalString(all);
  EXPECT_EQ(text.size(), 512u);
  EXPECT_EQ(lw_dataWithHexadecimalString(text), all);
}

TEST(Hex, DecodesOnlyHexadecimalDigitPairs) {
  const std::pair<const char*, std::optional<const char*>> table[] = {
      {"", ""},
      {"00ff10", "00ff10"},
      {"AbCd", "abcd"},
      {"ab cd", "abcd"},  // spaces removed first
      {" a b ", "ab"},
      {"abc", std::nullopt},  // odd number of digits
      {"0g", std::nullopt},
      {"g0", std::nullopt},
      {"1g", std::nullopt},  // a scanf would read "1" and stop
      {"+1", std::nullopt},  // no sign
      {"-1", std::nullopt},
      {"0x", std::nullopt},  // no prefix
      {"0x12", std::nullopt},
      {"ab\tcd", std::nullopt},  // only spaces are removed
      {"ab\ncd", std::nullopt},
  };
  for (const auto& [text, expected] : table) {
    SCOPED_TRACE(text);
    const std::optional<pf::Bytes> decoded = lw_dataWithHexadecimalString(text);
    ASSERT_EQ(decoded.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*decoded, hexBytes(*expected));
    }
  }
}
