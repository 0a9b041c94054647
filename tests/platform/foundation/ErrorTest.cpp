/*
 * Pins down the observable text of pf::Error and the fields of pf::Exception. The error tests
 * start from a domain and code, with or without user info, and follow how that dictionary feeds
 * the localized description, equality and the full description. The exception test throws through
 * the standard base class and recovers the concrete type, then checks the name constants by their
 * spelling.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"

namespace {

TEST(Error, LocalizedDescriptionComesFromUserInfoOrTheGenericText) {
  auto e = pf::Error::withDescription("LWErrorDomain", -3, "Something failed.");
  EXPECT_EQ(e.domain(), "LWErrorDomain");
  EXPECT_EQ(e.code(), -3);
  EXPECT_EQ(e.localizedDescription(), "Something failed.");
  // The factory keeps the text in user info under this key, so the accessor and the dictionary
  // lookup must agree.
  EXPECT_EQ(*e.userInfo().find("NSLocalizedDescription")->asString(), "Something failed.");

  // Without user info the sentence is built from domain and code, here -1001 with its sign.
  pf::Error plain(pf::NSURLErrorDomain, -1001);
  EXPECT_EQ(plain.localizedDescription(), "The operation couldn\u2019t be completed. (NSURLErrorDomain error -1001.)");
  // A description that is not text is not used.
  pf::Error odd(pf::NSCocoaErrorDomain, 4, pf::PlistDictionary{{"NSLocalizedDescription", 5}});
  EXPECT_EQ(odd.localizedDescription(), "The operation couldn\u2019t be completed. (NSCocoaErrorDomain error 4.)");
}

TEST(Error, EqualityAndDescriptionIncludeUserInfoAndUnderlyingError) {
  auto a = pf::Error::withDescription(pf::NSCocoaErrorDomain, 260, "missing");
  auto b = a;
  EXPECT_EQ(a, b);
  // Changing the copy must leave the first error as it was; shared state would keep the two equal.
  b.setUnderlyingError(pf::Error(pf::NSPOSIXErrorDomain, 2));
  EXPECT_NE(a, b);
  EXPECT_EQ(b.underlyingError()->code(), 2);
  EXPECT_EQ(b.description(),
            "Error Domain=NSCocoaErrorDomain Code=260 \"missing\" UserInfo={NSLocalizedDescription=missing, "
            "NSUnderlyingError=Error Domain=NSPOSIXErrorDomain Code=2 \"The operation couldn\u2019t be completed. "
            "(NSPOSIXErrorDomain error 2.)\"}");
}

TEST(Exception, CarriesNameReasonAndOptionalUserInfo) {
  try {
    throw pf::Exception(pf::NSInvalidArgumentException, "bad argument");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "bad argument");
    auto* ex = dynamic_cast<const pf::Exception*>(&e);
    // Stops the test here on a failed cast, since the following lines dereference the pointer.
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->name(), "NSInvalidArgumentException");
    EXPECT_EQ(ex->reason(), "bad argument");
    EXPECT_FALSE(ex->userInfo().has_value());
  }
  pf::Exception withInfo("Lanternway unable to start", "why", pf::PlistDictionary{{"k", "v"}});
  ASSERT_TRUE(withInfo.userInfo());
  EXPECT_EQ(*withInfo.userInfo()->find("k")->asString(), "v");
  EXPECT_STREQ(pf::NSRangeException, "NSRangeException");
  EXPECT_STREQ(pf::NSInternalInconsistencyException, "NSInternalInconsistencyException");
  EXPECT_STREQ(pf::NSMallocException, "NSMallocException");
  EXPECT_STREQ(pf::NSGenericException, "NSGenericException");
}

}  // namespace
