/*
 * Drives the secure file engine through its descriptor calls and checks each result from two
 * sides: the plain content and logical size it reports, and the raw blocks it leaves on disk.
 * Files are made in a per-test folder, changed through a descriptor, then often read whole again
 * after closing, which proves that the tables and header on disk agree with the data. Offsets and
 * sizes are chosen around the points where block entries move from the header to IVAC blocks and
 * then to HMAC blocks. Failures are checked through errno and through the descriptor's own last
 * error, which outlives later successful calls.
 */
#include <gtest/gtest.h>

#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

class SecureFileEngine : public sftest::SecureFileTest {
 protected:
  int create(const std::string& name, int extra = 0) {
    return LWSecureFileOpen(path(name).c_str(), O_CREAT | O_RDWR | extra, 0600);
  }
  // The size of the plain content, not of the file on disk: 5001 bytes of content report 5001 here
  // while the raw file takes 12288.
  static off_t logicalSize(int fd) {
    struct stat st {};
    EXPECT_EQ(0, LWSecureFstat(fd, &st));
    return st.st_size;
  }

  // The table entries of the raw file that belong to no block present yet
  // are not zero: header, IVAC and HMAC blocks walked as the layout has them.
  static int nonzeroUnusedEntries(const pf::Bytes& raw) {
    // Counts the 32-byte entries in [from, to) that have a nonzero byte; the break keeps an entry
    // with several such bytes from counting more than once.
    auto used = [](const std::uint8_t* table, std::size_t from, std::size_t to) {
      int found = 0;
      for (std::size_t e = from; e < to; ++e)
        for (std::size_t i = 0; i < 32; ++i)
          if (table[32 * e + i] != 0) {
            ++found;
            break;
          }
      return found;
    };
    const std::uint8_t* header = raw.data();
    const std::uint8_t *hmac = nullptr, *ivac = nullptr;
    std::size_t headerCiphers = 0, level1 = 0, hmacBlocks = 0, hmacUsed = 0, ivacUsed = 0;
    int found = 0;
    // Block 0 is the header, so the walk starts at 1. A block's type follows from its number
    // alone, and the order of the blocks tells which table each one has its entry in.
    for (std::size_t b = 1; b < raw.size() / sftest::kBlock; ++b) {
      const std::uint8_t* block = raw.data() + b * sftest::kBlock;
      switch (LWSFBBlockNumToType(b)) {
        case LWSFBlockHMAC:
          // How many entries a table uses is known only when the next table begins, so the open
          // ones are counted now. A new HMAC block ends both the current IVAC block and the
          // previous HMAC block.
          if (ivac) found += used(ivac, ivacUsed, 128);
          if (hmac) found += used(hmac, hmacUsed, 128);
          ivac = nullptr;
          hmac = block;
          hmacUsed = 0;
          ++hmacBlocks;
          break;
        case LWSFBlockIVAC:
          if (ivac) found += used(ivac, ivacUsed, 128);
          ivac = block;
          ivacUsed = 0;
          // IVAC blocks before the first HMAC block have their entries in the header; later ones
          // have them in the current HMAC block.
          ++(hmac ? hmacUsed : level1);
          break;
        // Cipher blocks ahead of the first IVAC block are entered in the header itself, the others
        // in the current IVAC block.
        default: ++(ivac ? ivacUsed : headerCiphers);
      }
    }
    // The last tables have no successor to trigger their count.
    if (ivac) found += used(ivac, ivacUsed, 128);
    if (hmac) found += used(hmac, hmacUsed, 128);
    // The header's three tables meet end to end: 128 + 30 * 32 = 1088, 1088 + 30 * 32 = 2048, and
    // 2048 + 64 * 32 = 4096, the end of the block.
    return found + used(header + 128, headerCiphers, 30) + used(header + 1088, level1, 30) +
           used(header + 2048, hmacBlocks, 64);
  }
};

TEST_F(SecureFileEngine, CreateWriteReadAcrossEveryLevel) {
  // 20,000,000 bytes reach level 2 (an HMAC block).
  const pf::Bytes content = pattern(20000000);
  ASSERT_TRUE(writeFile(path("big"), content));
  const auto back = readFile(path("big"));
  ASSERT_TRUE(back);
  EXPECT_EQ(content, *back);
  // Physical size: the last cipher block's physical block + 1.
  uint64_t last;
  // The last content byte lies in cipher block 19999999 / 4096 = 4882. Table blocks sit between
  // cipher blocks, so its physical number is higher and has to be mapped.
  ASSERT_EQ(0, LWSFBCipherBlockNumToActual((20000000 - 1) / 4096, &last));
  EXPECT_EQ((last + 1) * 4096, rawBytes(path("big")).size());

  // Pieces at odd offsets and lengths across run and level boundaries.
  const int fd = LWSecureFileOpen(path("big").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  pf::Bytes expected = content;
  // 122879 is the last byte covered by the header's 30 entries (30 * 4096 = 122880). 15851519 is
  // the last one before an HMAC block is needed: (30 + 30 * 128) * 4096 = 15851520. The piece at
  // 19999990 runs past the end and grows the file to 20008990 bytes.
  for (uint64_t at : {5ull, 4095ull, 122879ull, 15851519ull, 15855000ull, 19999990ull}) {
    const pf::Bytes piece = pattern(9000, static_cast<unsigned>(at));
    ASSERT_EQ(static_cast<ssize_t>(piece.size()), LWSecureFilePwrite(fd, piece.data(), piece.size(), at));
    // The model grows and changes just as the file should, so later pieces may overlap earlier
    // ones.
    if (expected.size() < at + piece.size()) expected.resize(at + piece.size());
    std::copy(piece.begin(), piece.end(), expected.begin() + at);
  }
  EXPECT_EQ(static_cast<off_t>(expected.size()), logicalSize(fd));
  pf::Bytes middle(70000);
  // This range, 15800000 to 15870000, spans the start of level 2 and the two pieces written near
  // it.
  ASSERT_EQ(70000, LWSecureFilePread(fd, middle.data(), middle.size(), 15800000));
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), expected.begin() + 15800000));
  LWSecureFileClose(fd);
  EXPECT_EQ(expected, readFile(path("big")));
}

TEST_F(SecureFileEngine, FreshFileAndSmallWrites) {
  const int fd = create("a");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(4096u, rawBytes(path("a")).size()) << "the fresh header";
  EXPECT_EQ(0, LWSecureFileLastError(fd));
  EXPECT_EQ(0, logicalSize(fd));

  // One byte at 5000 first fills the gap with zeros.
  ASSERT_EQ(5000, LWSecureFileLseek(fd, 5000, SEEK_SET));
  const unsigned char x = 'x';
  ASSERT_EQ(1, LWSecureFileWrite(fd, &x, 1));
  EXPECT_EQ(5001, logicalSize(fd));
  // The header and two cipher blocks: 5001 bytes don't fit in one block of 4096.
  EXPECT_EQ(3u * 4096, rawBytes(path("a")).size());
  pf::Bytes all(6000);
  EXPECT_EQ(5001, LWSecureFilePread(fd, all.data(), all.size(), 0));
  EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 5000, [](auto b) { return b == 0; }));
  EXPECT_EQ('x', all[5000]);

  // The same byte again: new IV, new ciphertext.
  const pf::Bytes before = rawBytes(path("a"));
  ASSERT_EQ(1, LWSecureFilePwrite(fd, &x, 1, 5000));
  const pf::Bytes after = rawBytes(path("a"));
  // Byte 5000 lies in the second cipher block, which is physical block 2; its entry is the second
  // in the header, bytes 160 to 191. Both must change although the plain byte did not.
  EXPECT_FALSE(std::equal(before.begin() + 2 * 4096, before.end(), after.begin() + 2 * 4096));
  EXPECT_FALSE(std::equal(before.begin() + 128 + 32, before.begin() + 192, after.begin() + 128 + 32));

  // A write of nothing reseals the header, nothing else.
  ASSERT_EQ(0, LWSecureFileWrite(fd, &x, 0));
  const pf::Bytes resealed = rawBytes(path("a"));
  EXPECT_FALSE(std::equal(after.begin() + 64, after.begin() + 96, resealed.begin() + 64));
  EXPECT_EQ(5001, logicalSize(fd));
  LWSecureFileClose(fd);
}

TEST_F(SecureFileEngine, ReadsStopAtTheEnd) {
  ASSERT_TRUE(writeFile(path("r"), pattern(10000)));
  const int fd = LWSecureFileOpen(path("r").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  pf::Bytes buffer(20000);
  // Reading at the end or beyond it answers 0 and is no error; only the negative offset below
  // fails.
  EXPECT_EQ(0, LWSecureFilePread(fd, buffer.data(), 10, 10000));
  EXPECT_EQ(0, LWSecureFilePread(fd, buffer.data(), 10, 20000));
  EXPECT_EQ(100, LWSecureFilePread(fd, buffer.data(), 500, 9900));
  EXPECT_EQ(-1, LWSecureFilePread(fd, buffer.data(), 1, -1));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(LWSFErrorSizeLimit, LWSecureFileLastError(fd));
  // readv stops at the end.
  struct iovec v[3] = {{buffer.data(), 6000}, {buffer.data() + 6000, 6000}, {buffer.data() + 12000, 10}};
  EXPECT_EQ(10000, LWSecureFileReadv(fd, v, 3));
  EXPECT_EQ(pattern(10000), pf::Bytes(buffer.data(), 10000));
  LWSecureFileClose(fd);
}

TEST_F(SecureFileEngine, SeekTable) {
  const int fd = create("s");
  ASSERT_GE(fd, 0);
  // The limit is what the tables can name: (30 + 30 * 128 + 64 * 128 * 128) * 4096 = 4310818816.
  // The rows share one descriptor and depend on their order: the seek to 10 lets -11 fail and
  // 4310818806 land exactly on the limit, from where one more byte is refused.
  struct Case {
    off_t offset;
    int whence;
    off_t result;
    int lastError;
  } cases[] = {
      {4310818816, SEEK_SET, 4310818816, 0},
      {4310818817, SEEK_SET, -1, 2},
      {-1, SEEK_SET, -1, 2},
      {0, SEEK_SET, 0, 2},
      {-1, SEEK_CUR, -1, 3},
      {0, 3, -1, 6},
      {10, SEEK_END, 10, 6},
      {-11, SEEK_CUR, -1, 3},
      {4310818806, SEEK_CUR, 4310818816, 3},
      {1, SEEK_CUR, -1, 2},
  };
  for (const auto& c : cases) {
    // Cleared so that the EINVAL of an earlier row can't pass for this one's.
    errno = 0;
    EXPECT_EQ(c.result, LWSecureFileLseek(fd, c.offset, c.whence)) << c.offset << " " << c.whence;
    if (c.result < 0) {
      EXPECT_EQ(EINVAL, errno);
    }
    // Checked after successes too: a seek that works leaves the last error of the failure before
    // it.
    EXPECT_EQ(c.lastError, LWSecureFileLastError(fd));
  }
  const unsigned char x = 1;
  ASSERT_EQ(0, LWSecureFileLseek(fd, 4310818816 - 1, SEEK_SET) == 4310818815 ? 0 : 1);
  // Two bytes from the limit less one would end one past it. The write is refused whole, not cut
  // to the one byte that fits, and the gap before it isn't filled either.
  EXPECT_EQ(-1, LWSecureFileWrite(fd, &x, 2));
  EXPECT_EQ(EFBIG, errno);
  EXPECT_EQ(LWSFErrorSizeLimit, LWSecureFileLastError(fd));
  EXPECT_EQ(0, logicalSize(fd)) << "nothing written";
  LWSecureFileClose(fd);
}

TEST_F(SecureFileEngine, AppendDescriptors) {
  ASSERT_TRUE(writeFile(path("ap"), pattern(100)));
  const int fd = LWSecureFileOpen(path("ap").c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(100, LWSecureFileLseek(fd, 0, SEEK_SET)) << "a seek does not move an append descriptor";
  const pf::Bytes more = pattern(50, 9);
  ASSERT_EQ(50, LWSecureFileWrite(fd, more.data(), more.size()));
  // A positioned read reads where it is told, also here.
  pf::Bytes head(10);
  ASSERT_EQ(10, LWSecureFilePread(fd, head.data(), 10, 0));
  EXPECT_EQ(pf::Bytes(pattern(100).data(), 10), head);
  LWSecureFileClose(fd);
  pf::Bytes expected = pattern(100);
  expected.append(more);
  EXPECT_EQ(expected, readFile(path("ap")));
}

TEST_F(SecureFileEngine, TruncateShrinksAndGrowsAtEveryLevel) {
  const pf::Bytes content = pattern(20000000);
  // The sizes step down the levels: 16000000 still needs an HMAC block, 1000000 needs IVAC blocks,
  // 100000 fits the header's entries, then come one full block, part of one, and none. The file
  // isn't rewritten between rows, so each cut works on the result of the last.
  struct Case {
    off_t size;
  } cases[] = {{16000000}, {1000000}, {100000}, {4096}, {100}, {0}};
  ASSERT_TRUE(writeFile(path("t"), content));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(0, LWSecureTruncate(path("t").c_str(), c.size));
    const auto back = readFile(path("t"));
    ASSERT_TRUE(back) << "opens after the shrink";
    EXPECT_EQ(0, nonzeroUnusedEntries(rawBytes(path("t")))) << "the entries of the blocks cut off are cleared";
    EXPECT_EQ(pf::Bytes(content.data(), static_cast<std::size_t>(c.size)), *back);
  }
  // Growing again shows zeros, never the old bytes.
  ASSERT_TRUE(writeFile(path("g"), pattern(10000)));
  ASSERT_EQ(0, LWSecureTruncate(path("g").c_str(), 100));
  const int fd = LWSecureFileOpen(path("g").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(7, LWSecureFileLseek(fd, 7, SEEK_SET));
  ASSERT_EQ(0, LWSecureFtruncate(fd, 10000));
  EXPECT_EQ(7, LWSecureFileLseek(fd, 0, SEEK_CUR)) << "truncation keeps the position";
  // Equal raw bytes mean that not even the header was resealed, unlike a write of nothing, which
  // renews it.
  const pf::Bytes before = rawBytes(path("g"));
  ASSERT_EQ(0, LWSecureFtruncate(fd, 10000));
  EXPECT_EQ(before, rawBytes(path("g"))) << "truncating to the size changes nothing";
  EXPECT_EQ(-1, LWSecureFtruncate(fd, -1));
  EXPECT_EQ(EINVAL, errno);
  // One byte over the limit gives EFBIG here, while a seek to the same offset gives EINVAL.
  EXPECT_EQ(-1, LWSecureFtruncate(fd, 4310818817));
  EXPECT_EQ(EFBIG, errno);
  LWSecureFileClose(fd);
  pf::Bytes expected(10000, 0);
  std::copy_n(pattern(10000).begin(), 100, expected.begin());
  EXPECT_EQ(expected, readFile(path("g")));
}

}  // namespace
