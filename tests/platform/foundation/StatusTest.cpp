#include "platform/foundation/Status.h"

#include <gtest/gtest.h>

namespace {

using pf::Failure;
using pf::StatusCode;

TEST(Status, KindsNamesAndTheErrnoTheyStandFor) {
  struct Case {
    Failure failure;
    const char* name;
    int posixError;
  } cases[] = {
      {Failure::make(StatusCode::UninitializedMessage), "UninitializedMessage", EILSEQ},
      {Failure::make(StatusCode::InvalidProtocolBuffer), "InvalidProtocolBuffer", EILSEQ},
      {Failure::make(StatusCode::IllegalArgument), "IllegalArgument", EINVAL},
      {Failure::make(StatusCode::IndexOutOfRange), "IndexOutOfRange", EINVAL},
      {Failure::make(StatusCode::Corruption), "Corruption", EILSEQ},
      {Failure::make(StatusCode::NotSupported), "NotSupported", ENOTSUP},
      {Failure::io(ENOSPC, "write"), "IOError", ENOSPC},
      {Failure::io(0, "write"), "IOError", EIO},  // a host call that failed without saying why
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, c.failure.name);
    EXPECT_EQ(c.posixError, c.failure.posixError()) << c.name;
    EXPECT_FALSE(pf::Status(c.failure)) << c.name;
  }
  EXPECT_TRUE(Failure::io(ENOENT, "open").isNotFound());
  EXPECT_FALSE(Failure::make(StatusCode::Corruption).isNotFound());
  EXPECT_EQ("IOError: rename: No such file or directory", Failure::io(ENOENT, "rename").description());
  EXPECT_EQ("OK", pf::Status().description());
}

TEST(Status, ResultCarriesAValueOrAFailure) {
  pf::Result<std::string> value(std::string("v"));
  ASSERT_TRUE(value);
  EXPECT_EQ("v", *value);
  EXPECT_TRUE(value.status());
  pf::Result<std::string> failed(Failure::make(StatusCode::Corruption, "torn"));
  ASSERT_FALSE(failed);
  EXPECT_EQ("torn", failed.error().reason);
  EXPECT_EQ("Corruption: torn", failed.status().description());
}

}  // namespace
