#include <gtest/gtest.h>

#include <cstring>

#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

class SecureFileTamper : public sftest::SecureFileTest {
 protected:
  // Opens the file through the C interface; answers the errno of a refusal
  // (0 when it opens).
  int openError(const std::string& p, const char* group = nullptr) {
    errno = 0;
    const int fd = LWSharedSecureFileOpen(p.c_str(), group, O_RDONLY);
    if (fd >= 0) {
      LWSecureFileClose(fd);
      return 0;
    }
    return errno;
  }
  // The validation's own verdict on a raw descriptor: its last error.
  int validationError(const std::string& p) {
    auto fd = pf::Env::posix().open(p, O_RDONLY);
    EXPECT_TRUE(fd.ok());
    LWSecureFileContext ctx{};
    ctx.fd = *fd;
    KeyBuffer keys;
    EXPECT_EQ(0, LWSFKeyChainLoad(cryptoDriver, keys.bytes, -12345));
    const int result = LWSFBValidate(LWSFBBaseName(p), &ctx, keys.bytes);
    (void)pf::Env::posix().close(*fd);
    return result == 0 ? 0 : ctx.lastError;
  }
  struct KeyBuffer {
    unsigned char bytes[96] = {};
  };
  static void flipBit(const std::string& p, uint64_t offset) {
    auto fd = pf::Env::posix().open(p, O_RDWR);
    ASSERT_TRUE(fd.ok());
    std::uint8_t byte = 0;
    ASSERT_TRUE(pf::Env::posix().readAt(*fd, std::span(&byte, 1), offset).ok());
    byte ^= 0x10;
    ASSERT_TRUE(pf::Env::posix().writeAt(*fd, pf::ByteView(&byte, 1), offset).ok());
    (void)pf::Env::posix().close(*fd);
  }
};

// One flipped bit anywhere that the format authenticates refuses the open
// with EIO (last error 5); flipping it back restores the file.
TEST_F(SecureFileTamper, OneFlippedBitInEachRegion) {
  const std::string p = path("tampered");
  ASSERT_TRUE(writeFile(p, pattern(16000000)));  // beyond 15,851,520: level 2
  ASSERT_EQ(0, openError(p));
  struct Case {
    const char* region;
    uint64_t offset;
  } cases[] = {
      {"header HMAC", 5},
      {"version constant", 32 + 7},
      {"size IV", 64 + 3},
      {"sealed size", 80 + 15},
      {"name HMAC", 96 + 31},
      {"IVAC entry in the header", 128 + 32 * 3 + 20},
      {"level-1 table", 1088 + 32 * 29},
      {"HMAC-block table", 2048 + 1},
      {"cipher block 0", 4096 * 1 + 77},
      {"level-1 IVAC block", 4096 * 31 + 5},
      {"level-1 cipher block", 4096 * 3900 + 4095},
      {"HMAC block", 4096 * 3901 + 9},
      {"level-2 IVAC block", 4096 * 3902 + 40},
      {"level-2 cipher block", 4096 * 3903 + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    flipBit(p, c.offset);
    EXPECT_EQ(EIO, openError(p));
    EXPECT_EQ(LWSFErrorIntegrity, validationError(p));
    flipBit(p, c.offset);
    EXPECT_EQ(0, openError(p));
  }
}

TEST_F(SecureFileTamper, WrongNameKeysAndSize) {
  const std::string p = path("original");
  const pf::Bytes content = pattern(50000);
  ASSERT_TRUE(writeFile(p, content));

  // Copied or renamed by the platform alone: bound to the old name.
  putRaw(path("copy"), rawBytes(p));
  EXPECT_EQ(EIO, openError(path("copy")));
  EXPECT_EQ(LWSFErrorIntegrity, validationError(path("copy")));

  // Other keys: an encryption group's.
  EXPECT_EQ(EIO, openError(p, "group.example.shared"));

  // A size that is not a whole number of blocks.
  pf::Bytes longer = rawBytes(p);
  longer.append(pf::Bytes{0});
  putRaw(path("longer"), longer);
  EXPECT_EQ(EIO, openError(path("longer")));

  // Another app key.
  keymaster().lock();
  keymaster().unlockWithAppKey(keystest::key32(9), sk_);
  EXPECT_EQ(EIO, openError(p));
}

// Bytes of another file sealed with the same keys, put in place of an open
// file's on disk (same inode), fail every later call on the open descriptor
// with EIO, as a fresh open fails; the file's own bytes put back serve again.
TEST_F(SecureFileTamper, AnOpenFileRefusesAnotherFilesBytes) {
  const std::string a = path("upload-a"), b = path("upload-b");
  const pf::Bytes content = pattern(200000, 1);  // past cipher block 30: level-1 IVAC blocks too
  ASSERT_TRUE(writeFile(a, content));
  ASSERT_TRUE(writeFile(b, pattern(200000, 2)));
  const pf::Bytes own = rawBytes(a);
  const int reader = LWSecureFileOpen(a.c_str(), O_RDONLY);
  const int writer = LWSecureFileOpen(a.c_str(), O_RDWR);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  unsigned char buffer[100];
  for (off_t offset : {0, 150000}) {
    ASSERT_EQ(100, LWSecureFilePread(reader, buffer, sizeof buffer, offset));
    EXPECT_EQ(0, std::memcmp(buffer, content.data() + offset, sizeof buffer));
  }

  putRaw(a, rawBytes(b));
  for (off_t offset : {0, 150000}) {
    SCOPED_TRACE(offset);
    errno = 0;
    EXPECT_EQ(-1, LWSecureFilePread(reader, buffer, sizeof buffer, offset)) << "read the other file's bytes";
    EXPECT_EQ(EIO, errno);
  }
  errno = 0;
  EXPECT_EQ(-1, LWSecureFilePwrite(writer, buffer, sizeof buffer, 10));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(rawBytes(b), rawBytes(a)) << "nothing written into the other file's bytes";
  EXPECT_EQ(EIO, openError(a));

  putRaw(a, own);
  ASSERT_EQ(100, LWSecureFilePread(reader, buffer, sizeof buffer, 150000));
  EXPECT_EQ(0, std::memcmp(buffer, content.data() + 150000, sizeof buffer));
  LWSecureFileClose(reader);
  LWSecureFileClose(writer);
}

// A file cut at a block boundary authenticates block by block; the open
// compares its size with what its sealed size needs and refuses it with EIO
// (last error 5), at every level of the layout. The file that keeps every
// block it needs still opens.
TEST_F(SecureFileTamper, FileCutAtABlockBoundaryIsRefusedAtOpen) {
  const std::string p = path("whole");
  ASSERT_TRUE(writeFile(p, pattern(4096 * 40 + 100)));  // 41 cipher blocks, one level-1 IVAC block
  const pf::Bytes raw = rawBytes(p);
  ASSERT_EQ(raw.size(), 4096u * 43);
  for (std::size_t blocks : {1, 2, 30, 31, 32, 42}) {
    SCOPED_TRACE(blocks);
    putRaw(p, pf::Bytes(raw.data(), 4096 * blocks));  // in place: a secure file is bound to its name
    EXPECT_EQ(EIO, openError(p));
    EXPECT_EQ(LWSFErrorIntegrity, validationError(p));
  }
  putRaw(p, raw);
  EXPECT_EQ(0, openError(p));
  EXPECT_EQ(0, validationError(p));
}

}  // namespace
