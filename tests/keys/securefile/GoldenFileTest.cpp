#include <gtest/gtest.h>

#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/TestVectors.h"

namespace {

using sftest::FixedDriver;

class SecureFileGolden : public sftest::SecureFileTest {};

// The file that tests/data/securefile/make_golden_file.py computes from the
// format alone (Python's hmac and cryptography): same keys, same random
// draws, same name and content give the same bytes, header and blocks.
TEST_F(SecureFileGolden, WrittenFileMatchesTheIndependentWriter) {
  const auto table = FixedDriver::table();
  ASSERT_EQ(0, LWSecureFileSetCryptoDriver(&table));
  FixedDriver::draws = 0;
  pf::Bytes content(10000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>((i * 13 + 5) & 0xFF);
  const std::string p = path("Caf\xC3\xA9 Notes.txt");  // precomposed: bound to its NFD name
  const int fd = LWSecureFileOpen(p.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(10000, LWSecureFileWrite(fd, content.data(), content.size()));
  ASSERT_EQ(0, LWSecureFileClose(fd));

  const auto golden = pf::Env::posix().readFile(lwtest::sourcePath("tests/data/securefile/golden_file.bin"));
  ASSERT_TRUE(golden.ok());
  const auto written = pf::Env::posix().readFile(dir_ / "Cafe\xCC\x81 Notes.txt");
  ASSERT_TRUE(written.ok()) << "the file lies under its decomposed name";
  ASSERT_EQ(golden->size(), written->size());
  EXPECT_TRUE(std::equal(golden->begin(), golden->begin() + 4096, written->begin())) << "header";
  EXPECT_EQ(*golden, *written);
  EXPECT_EQ(content, readFile(p));
}

TEST_F(SecureFileGolden, DriverMissingAnOperationIsRefused) {
  LWSecureFileCryptoDriver table = FixedDriver::table();
  table.cpGCMDecrypt = nullptr;
  EXPECT_EQ(-1, LWSecureFileSetCryptoDriver(&table));
  EXPECT_EQ(-1, LWSecureFileSetCryptoDriver(nullptr));
  EXPECT_EQ(&LWSecureFileBuiltInCryptoDriver, cryptoDriver);
}

}  // namespace
