#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/AppProcessRunner.h"

namespace {

class SecureFileSharedState : public sftest::SecureFileTest {
 protected:
  static off_t logicalSize(int fd) {
    struct stat st {};
    EXPECT_EQ(0, LWSecureFstat(fd, &st));
    return st.st_size;
  }
};

// Descriptors of one file see the size sealed last by any of them: a
// descriptor opened earlier neither seals its stale size over another's
// growth nor stops reading at it.
TEST_F(SecureFileSharedState, TwoDescriptorsShareTheSize) {
  const std::string p = path("two");
  const int first = LWSecureFileOpen(p.c_str(), O_CREAT | O_RDWR, 0600);
  const int second = LWSecureFileOpen(p.c_str(), O_RDWR);
  const int appender = LWSecureFileOpen(p.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(appender, 0);
  pf::Bytes expected = pattern(100000);
  ASSERT_EQ(100000, LWSecureFileWrite(first, expected.data(), expected.size()));
  EXPECT_EQ(100000, logicalSize(second));
  EXPECT_EQ(100000, LWSecureFileLseek(second, 0, SEEK_END));
  ASSERT_EQ(0, LWSecureFileLseek(second, 0, SEEK_SET));
  ASSERT_EQ(2, LWSecureFileWrite(second, "xy", 2));
  expected[0] = 'x';
  expected[1] = 'y';
  ASSERT_EQ(3, LWSecureFileWrite(appender, "end", 3));
  expected.append(pf::ByteView(std::string_view("end")));
  pf::Bytes back(expected.size());
  EXPECT_EQ(static_cast<ssize_t>(back.size()), LWSecureFilePread(first, back.data(), back.size(), 0));
  EXPECT_EQ(expected, back);
  // A shrink through one descriptor is what the others read.
  ASSERT_EQ(0, LWSecureFtruncate(second, 10));
  char tail[8];
  EXPECT_EQ(0, LWSecureFilePread(first, tail, sizeof tail, 10));
  for (int fd : {first, second, appender}) LWSecureFileClose(fd);
  EXPECT_EQ(pf::Bytes(expected.data(), 10), readFile(p));
}

// A positioned write on an append descriptor appends and keeps the advanced
// position, so the next write goes after it.
TEST_F(SecureFileSharedState, AppendPositionedWriteKeepsItsAdvance) {
  const std::string p = path("append");
  ASSERT_TRUE(writeFile(p, pf::Bytes(pf::ByteView(std::string_view("0123456789")))));
  const int fd = LWSecureFileOpen(p.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(2, LWSecureFilePwrite(fd, "AB", 2, 0));
  ASSERT_EQ(2, LWSecureFileWrite(fd, "CD", 2));
  EXPECT_EQ(14, LWSecureFileLseek(fd, 0, SEEK_CUR));
  LWSecureFileClose(fd);
  EXPECT_EQ(pf::Bytes(pf::ByteView(std::string_view("0123456789ABCD"))), readFile(p));
}

// ---- two processes ----

constexpr int kRecords = 40;
constexpr std::size_t kRecordSize = 1000;

pf::Bytes record(int writer, int index) {
  pf::Bytes bytes(kRecordSize, static_cast<std::uint8_t>(0x40 + writer));
  bytes[0] = static_cast<std::uint8_t>(writer);
  bytes[1] = static_cast<std::uint8_t>(index);
  return bytes;
}

// One writer: appends its records to the shared file under fixed keys.
LW_APP_MAIN(SecureFileAppender) {
  auto driver = sftest::FixedDriver::table();
  if (LWSecureFileSetCryptoDriver(&driver) != 0) return 1;
  const auto& env = lwtest::currentLaunch().environment;
  const int writer = std::stoi(env.at("WRITER"));
  const int fd = LWSecureFileOpen(env.at("FILE").c_str(), O_RDWR | O_APPEND);
  if (fd < 0) return 2;
  int failures = 0;
  for (int i = 0; i < kRecords; ++i) {
    const pf::Bytes bytes = record(writer, i);
    if (LWSecureFileWrite(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ++failures;
  }
  LWSecureFileClose(fd);
  LWSecureFileSetCryptoDriver(&LWSecureFileBuiltInCryptoDriver);
  return failures == 0 ? 0 : 3;
}

TEST_F(SecureFileSharedState, TwoProcessesGrowOneFile) {
  auto driver = sftest::FixedDriver::table();
  ASSERT_EQ(0, LWSecureFileSetCryptoDriver(&driver));
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({"com.example.sfwriter", {}, {}}));
  // The shared file lies in the writers' own container (their file calls
  // reach nothing outside it); this process makes and reads it under the same
  // name in its own folder and copies it in and out.
  const std::string local = path("grown");
  const std::string p = (device->appContainerPath("com.example.sfwriter") / "grown").string();
  const pf::Bytes before = pattern(sftest::kBlock, 5);
  ASSERT_TRUE(writeFile(local, before));
  ASSERT_TRUE(std::filesystem::copy_file(local, p));
  std::vector<lwtest::ChildApp> writers;
  for (int w = 0; w < 2; ++w)
    writers.push_back(lwtest::spawnApp(
        {device.root(), "com.example.sfwriter", "SecureFileAppender", {{"WRITER", std::to_string(w)}, {"FILE", p}}}));
  for (auto& writer : writers) EXPECT_EQ(0, writer.wait(std::chrono::seconds(60)));

  ASSERT_TRUE(std::filesystem::copy_file(p, local, std::filesystem::copy_options::overwrite_existing));
  const auto back = readFile(local);
  ASSERT_TRUE(back) << "the file still opens";
  ASSERT_EQ(sftest::kBlock + 2 * kRecords * kRecordSize, back->size());
  EXPECT_EQ(before, pf::Bytes(back->data(), sftest::kBlock)) << "what was written before is kept";
  std::map<int, int> nextOf;  // each writer's records arrive whole and in its order
  for (std::size_t at = sftest::kBlock; at < back->size(); at += kRecordSize) {
    const int writer = (*back)[at];
    ASSERT_LT(writer, 2);
    const int index = nextOf[writer]++;
    EXPECT_EQ(record(writer, index), pf::Bytes(back->data() + at, kRecordSize));
  }
  EXPECT_EQ(kRecords, nextOf[0]);
  EXPECT_EQ(kRecords, nextOf[1]);
}

}  // namespace
