#include <gtest/gtest.h>

#include "keys/securefile/LWSecureFileContents.h"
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

}  // namespace
