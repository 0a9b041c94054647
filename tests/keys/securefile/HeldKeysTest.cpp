// A descriptor under the app or group keys derives its key set once, at the
// open, and holds it: later calls derive nothing. A lock of the key master
// wipes every held set, so calls answer the locked error until it unlocks.

#include <gtest/gtest.h>

#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

// The built-in driver with its key derivations counted.
struct CountingDriver {
  static inline int derivations = 0;
  static int hmacKey(unsigned char* out, size_t length, const char* group) {
    ++derivations;
    return LWSecureFileBuiltInCryptoDriver.cpGetHMACKey(out, length, group);
  }
  static int gcmKey(unsigned char* out, size_t length, const char* group) {
    ++derivations;
    return LWSecureFileBuiltInCryptoDriver.cpGetGCMKey(out, length, group);
  }
  static int cbcKey(unsigned char* out, size_t length, const char* group) {
    ++derivations;
    return LWSecureFileBuiltInCryptoDriver.cpGetCBCKey(out, length, group);
  }
  static LWSecureFileCryptoDriver table() {
    LWSecureFileCryptoDriver d = LWSecureFileBuiltInCryptoDriver;
    d.cpGetHMACKey = hmacKey;
    d.cpGetGCMKey = gcmKey;
    d.cpGetCBCKey = cbcKey;
    return d;
  }
};

class SecureFileHeldKeys : public sftest::SecureFileTest {
 protected:
  SecureFileHeldKeys() {
    static const LWSecureFileCryptoDriver driver = CountingDriver::table();
    LWSecureFileSetCryptoDriver(&driver);
    CountingDriver::derivations = 0;
  }
};

TEST_F(SecureFileHeldKeys, DerivedOnceAtTheOpenAndWipedByALock) {
  for (const char* group : {static_cast<const char*>(nullptr), "group.example.shared"}) {
    SCOPED_TRACE(group ? group : "app keys");
    ASSERT_TRUE(writeFile(path("held"), pattern(3 * sftest::kBlock), group));
    CountingDriver::derivations = 0;
    const int fd = LWSharedSecureFileOpen(path("held").c_str(), group, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(3, CountingDriver::derivations);
    char buffer[16];
    for (off_t at : {0, 5000, 9000, 100}) ASSERT_EQ(16, LWSecureFilePread(fd, buffer, sizeof buffer, at));
    ASSERT_EQ(4, LWSecureFilePwrite(fd, "abcd", 4, 10));
    EXPECT_EQ(3, CountingDriver::derivations) << "no call after the open derives again";

    keymaster().lock();
    EXPECT_EQ(-1, LWSecureFilePread(fd, buffer, sizeof buffer, 0));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(LWSFErrorKeys, LWSecureFileLastError(fd));
    keymaster().unlockWithAppKey(ak_, sk_);
    ASSERT_EQ(4, LWSecureFilePread(fd, buffer, 4, 10));
    EXPECT_EQ(0, std::memcmp(buffer, "abcd", 4));
    const int afterUnlock = CountingDriver::derivations;
    ASSERT_EQ(4, LWSecureFilePread(fd, buffer, 4, 10));
    EXPECT_EQ(afterUnlock, CountingDriver::derivations) << "held again after the unlock";
    EXPECT_EQ(0, LWSecureFileClose(fd));
  }
}

}  // namespace
