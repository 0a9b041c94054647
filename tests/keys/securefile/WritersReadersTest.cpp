// What each of the app's own writers of secure files produces, at every size
// where the block layout changes (empty, a block's edges, the end of the
// header's table, the first HMAC block), is read whole by every reader, is
// cut to empty by a truncating open and moves with its content by a rename:
// a new file (written under a private name, then linked) and a file
// rewritten in place alike.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "keys/securefile/LWSecureFileContents.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace files = lw::msg::NSFileManager;

struct Writer {
  const char* name;
  std::function<bool(const std::string& at, const pf::Bytes& bytes)> write;
};

class SecureFileWritersReaders : public sftest::SecureFileTest {
 protected:
  static std::vector<Writer> writers();
};

std::vector<Writer> SecureFileWritersReaders::writers() {
  auto contents = [](unsigned options) {
    return [options](const std::string& at, const pf::Bytes& bytes) {
      return LWSecureFileWriteContents(at.c_str(), {}, bytes, options) == 0;
    };
  };
  return {
      {"open O_CREAT|O_RDWR|O_TRUNC and write",
       [](const std::string& at, const pf::Bytes& bytes) { return writeFile(at, bytes); }},
      {"contents write in place", contents(0)},
      {"atomic contents write", contents(LWSecureFileWriteAtomic)},
      {"-writeToSecureFile:options:error: with a protection class",
       [](const std::string& at, const pf::Bytes& bytes) {
         std::optional<pf::Error> error;
         return lw::msg::NSData::writeToSecureFileOptions(pf::make<pf::Data>(bytes), at, 0x20000000, &error);
       }},
      {"-createSecureFileAtPath:contents:attributes:error:",
       [](const std::string& at, const pf::Bytes& bytes) {
         std::optional<pf::Error> error;
         return files::createSecureFileAtPath(pf::FileManager::defaultManager(), at, pf::make<pf::Data>(bytes),
                                              {{pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0640})}}, &error);
       }},
  };
}

TEST_F(SecureFileWritersReaders, EveryWrittenSizeReadsOnEveryRoad) {
  constexpr std::size_t k = sftest::kBlock;
  const std::size_t sizes[] = {0, 1, k - 1, k, k + 1, 30 * k - 1, 30 * k, 30 * k + 1, 3870 * k, 3870 * k + 1};
  const std::string at = path("w");
  const std::string moved = path("moved");
  const std::vector<Writer> all = writers();
  for (std::size_t w = 0; w < all.size(); ++w) {
    const Writer& writer = all[w];
    for (const std::size_t size : sizes) {
      if (size > 30 * k + 1 && w > 1) continue;  // the large sizes on two roads
      for (const bool replacing : {false, true}) {
        SCOPED_TRACE(std::string(writer.name) + ", " + std::to_string(size) + " bytes" +
                     (replacing ? ", over an older file" : ", a new file"));
        (void)pf::Env::posix().remove(at);
        (void)pf::Env::posix().remove(moved);
        if (replacing) {
          ASSERT_TRUE(writeFile(at, pattern(2 * k + 5, 9)));
        }
        const pf::Bytes bytes = pattern(size, static_cast<unsigned>(size % 7));
        ASSERT_TRUE(writer.write(at, bytes)) << "errno " << errno;
        EXPECT_EQ(std::vector<std::string>{"w"}, pf::Env::posix().list(dir_).value()) << "a private name was left";

        EXPECT_TRUE(bytes == readFile(at)) << "the C interface";
        EXPECT_TRUE(bytes == LWSecureFileReadContents(at.c_str(), {})) << "the whole-file read";
        std::optional<pf::Error> error;
        const auto attributes = files::attributesOfSecureFileAtPath(pf::FileManager::defaultManager(), at, &error);
        ASSERT_TRUE(attributes.has_value());
        EXPECT_EQ(pf::Plist(static_cast<std::int64_t>(size)), *attributes->find(pf::NSFileSize));

        ASSERT_EQ(0, LWSecureFileRename(at.c_str(), moved.c_str())) << "errno " << errno;
        EXPECT_TRUE(bytes == readFile(moved)) << "after a rename";
        const int fd = LWSecureFileOpen(moved.c_str(), O_RDWR | O_TRUNC);
        ASSERT_GE(fd, 0) << "errno " << errno;
        LWSecureFileClose(fd);
        EXPECT_TRUE(pf::Bytes() == readFile(moved)) << "after a truncating open";
        EXPECT_EQ(k, rawBytes(moved).size());
      }
    }
  }
}

}  // namespace
