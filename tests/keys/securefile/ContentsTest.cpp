#include <gtest/gtest.h>

#include "keys/securefile/LWSecureFileContents.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

class SecureFileContents : public sftest::SecureFileTest {};

TEST_F(SecureFileContents, WritesAndOptions) {
  const std::string p = path("c");
  ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), {}, pattern(9000), 0));
  EXPECT_EQ(pattern(9000), LWSecureFileReadContents(p.c_str(), {}));
  // Atomic: bound to the final name, no temporary left.
  ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), {}, pattern(100, 2), LWSecureFileWriteAtomic));
  EXPECT_EQ(pattern(100, 2), LWSecureFileReadContents(p.c_str(), {}));
  EXPECT_EQ(1u, pf::Env::posix().list(dir_)->size());
  // Atomic for a group's file too.
  LWSecureFileKeySource group{"group.example.shared", nullptr};
  ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), group, pattern(5000, 3), LWSecureFileWriteAtomic));
  EXPECT_EQ(pattern(5000, 3), LWSecureFileReadContents(p.c_str(), group));
  // Without overwriting: an existing target is refused and kept.
  EXPECT_EQ(-1, LWSecureFileWriteContents(p.c_str(), group, pattern(10), LWSecureFileWriteWithoutOverwriting));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ(pattern(5000, 3), LWSecureFileReadContents(p.c_str(), group));
  EXPECT_EQ(-1, LWSecureFileWriteContents(p.c_str(), {}, pattern(10), 3));
  EXPECT_EQ(EINVAL, errno);
  // Empty content: one header block.
  ASSERT_EQ(0, LWSecureFileWriteContents(path("e").c_str(), {}, pf::Bytes(), 0));
  EXPECT_EQ(4096u, rawBytes(path("e")).size());
  EXPECT_EQ(pf::Bytes(), LWSecureFileReadContents(path("e").c_str(), {}));
}

TEST_F(SecureFileContents, FailedWritesLeaveTheOldFileOrNothing) {
  const std::string p = path("c");
  ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), {}, pattern(9000), 0));
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    env.failCall(pf::EnvCall::Rename, 1);
    EXPECT_EQ(-1, LWSecureFileWriteContents(p.c_str(), {}, pattern(7000, 5), LWSecureFileWriteAtomic));
  }
  EXPECT_EQ(pattern(9000), LWSecureFileReadContents(p.c_str(), {}));
  EXPECT_EQ(1u, pf::Env::posix().list(dir_)->size()) << "the temporary file is gone";
  {
    pf::ScopedEnv use(env);
    env.reset();
    env.failCall(pf::EnvCall::Write, 2);  // the fresh header goes in, the content does not
    EXPECT_EQ(-1, LWSecureFileWriteContents(path("n").c_str(), {}, pattern(7000, 5), 0));
  }
  EXPECT_FALSE(pf::Env::posix().exists(path("n")));
}

// A failed write in place (the contents call, the file manager's create)
// removes the file only when it made it: a file that was there before stays
// (changed, as a write in place leaves it).
TEST_F(SecureFileContents, AFailedWriteInPlaceKeepsAFileThatWasThere) {
  const struct {
    const char* what;
    bool existed;
    bool failWrite;  // else the finish fails
    int error;
    bool viaFileManager = false;
  } cases[] = {
      {"an existing file, the content write fails", true, true, EIO},
      {"an existing file, the finish fails", true, false, 0},
      {"a new file, the content write fails", false, true, EIO},
      {"a new file, the finish fails", false, false, 0},
      {"an existing file, created again, the content write fails", true, true, EIO, true},
      {"a new file, created, the content write fails", false, true, EIO, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string p = path("kept");
    (void)pf::Env::posix().remove(p);
    if (c.existed) {
      ASSERT_EQ(0, LWSecureFileWriteContents(p.c_str(), {}, pattern(9000), 0));
    }
    pf::FaultInjectingEnv env;
    {
      pf::ScopedEnv use(env);
      if (c.failWrite) env.failCall(pf::EnvCall::Write, 2);  // the fresh header goes in, the content does not
      if (c.viaFileManager) {
        std::optional<pf::Error> error;
        EXPECT_FALSE(lw::msg::NSFileManager::createSecureFileAtPath(pf::FileManager::defaultManager(), p,
                                                                    pf::make<pf::Data>(pattern(7000, 5)), {}, &error));
      } else {
        const LWSecureFileFinish finish = [&](const std::string&) { return c.failWrite; };
        EXPECT_EQ(-1, LWSecureFileWriteContents(p.c_str(), {}, pattern(7000, 5), 0, 0600, finish));
        EXPECT_EQ(c.error, errno);
      }
    }
    EXPECT_EQ(c.existed, pf::Env::posix().exists(p));
  }
}

}  // namespace
