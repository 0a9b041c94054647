// A whole-file write of a new file goes first under a private name of its
// own: a name near the longest a folder takes (255 bytes) is written on every
// road, the private name staying within that length too, and a write that
// fails leaves no private name behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "keys/securefile/LWSecureFileContents.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace files = lw::msg::NSFileManager;

// The roads that write a new file whole, with BYTES.
std::vector<std::pair<const char*, std::function<bool(const std::string& at)>>> newFileRoads(const pf::Bytes& bytes) {
  return {
      {"contents write in place",
       [=](const std::string& at) { return LWSecureFileWriteContents(at.c_str(), {}, bytes, 0) == 0; }},
      {"contents write without overwriting",
       [=](const std::string& at) {
         return LWSecureFileWriteContents(at.c_str(), {}, bytes, LWSecureFileWriteWithoutOverwriting) == 0;
       }},
      {"atomic contents write",
       [=](const std::string& at) {
         return LWSecureFileWriteContents(at.c_str(), {}, bytes, LWSecureFileWriteAtomic) == 0;
       }},
      {"-createSecureFileAtPath:contents:attributes:error:",
       [=](const std::string& at) {
         std::optional<pf::Error> error;
         return files::createSecureFileAtPath(pf::FileManager::defaultManager(), at, pf::make<pf::Data>(bytes),
                                              {{pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0640})}}, &error);
       }},
  };
}

class SecureFilePrivateNames : public sftest::SecureFileTest {};

TEST_F(SecureFilePrivateNames, ANewFileOfAnyLegalNameLengthIsWrittenWhole) {
  const pf::Bytes bytes = pattern(5000, 3);
  const auto roads = newFileRoads(bytes);
  // ASCII names, and names of wider characters whose cut would fall inside one.
  const struct {
    const char* what;
    std::string name;
  } names[] = {
      {"1 byte", "a"},
      {"200 bytes", std::string(200, 'b')},
      {"219 bytes", std::string(219, 'c')},
      {"220 bytes", std::string(220, 'd')},
      {"240 bytes", std::string(240, 'e')},
      {"255 bytes", std::string(255, 'f')},
      {"254 bytes of 2-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += "\xD0\xB6";  // Cyrillic zhe, the same decomposed
         return s;
       }()},
      {"253 bytes of 3-byte characters after a letter",
       [] {
         std::string s = "x";
         for (int i = 0; i < 84; ++i) s += "\xE4\xB8\xAD";  // a CJK ideograph
         return s;
       }()},
  };
  for (const auto& road : roads) {
    for (const auto& n : names) {
      SCOPED_TRACE(std::string(road.first) + ", a name of " + n.what);
      ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
      ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
      const std::string at = path(n.name);
      EXPECT_TRUE(road.second(at)) << "errno " << errno;
      EXPECT_EQ(bytes, readFile(at));
      EXPECT_EQ(1u, pf::Env::posix().list(dir_).value().size()) << "a private name was left";
    }
  }
}

// The open of the new file fails once it has made it (its header or its
// lock): the call fails and leaves nothing in the folder.
TEST_F(SecureFilePrivateNames, AWriteWhoseNewFileFailsToOpenLeavesNoName) {
  const struct {
    const char* what;
    pf::EnvCall call;
    int error;
  } failures[] = {
      {"the header meets a full disk", pf::EnvCall::Write, ENOSPC},
      {"the header fails", pf::EnvCall::Write, EIO},
      {"the lock fails", pf::EnvCall::Lock, ENOLCK},
  };
  for (const auto& road : newFileRoads(pattern(5000, 4))) {
    for (const auto& f : failures) {
      SCOPED_TRACE(std::string(road.first) + ", " + f.what);
      ASSERT_TRUE(pf::Env::posix().removeAll(dir_));
      ASSERT_TRUE(pf::Env::posix().makeDirectories(dir_));
      pf::FaultInjectingEnv env;
      {
        pf::ScopedEnv use(env);
        env.failCall(f.call, 1, f.error);
        EXPECT_FALSE(road.second(path("new")));
      }
      EXPECT_EQ(std::vector<std::string>(), pf::Env::posix().list(dir_).value()) << "a name was left";
    }
  }
}

}  // namespace
