/*
 * Checks the secure-file methods added to NSData and the secure file handle class through what a
 * caller gets back. Each test writes one file and keeps working on that same path, so the order of
 * steps matters: a later check relies on the content and keys an earlier step left behind.
 * Refusals come back either as an empty result with an error or as a thrown exception, and the
 * tests keep the two apart.
 */
#include <gtest/gtest.h>

#include "keys/securefile/LWFileHandle.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/MessageSend.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace fh = pf::msg::NSFileHandle;
namespace lfh = lw::msg::LWFileHandle;

class SecureFileCategories : public sftest::SecureFileTest {
 protected:
  // The cast result is dereferenced without a check, so the handle passed in must hold data.
  static pf::Bytes bytesOf(const pf::Id& data) { return pf::Bytes(pf::objectAs<pf::Data>(data.get())->bytes()); }
};

TEST_F(SecureFileCategories, DataReadsAndWrites) {
  const std::string p = path("d");
  std::optional<pf::Error> error;
  ASSERT_TRUE(LWSecureFileData::writeToSecureFile(pattern(7000), p, nullptr, kLWDataWritingAtomic, &error));
  EXPECT_EQ(pattern(7000), bytesOf(LWSecureFileData::dataWithContentsOfSecureFile(p)));
  // Another group's keys: EIO.
  EXPECT_FALSE(LWSecureFileData::dataWithContentsOfSecureFile(p, "group.example.shared", 0, &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EIO), *error);
  // Keys unavailable: LWErrorDomain 1.
  keymaster().lock();
  EXPECT_FALSE(LWSecureFileData::dataWithContentsOfSecureFile(p, nullptr, 0, &error));
  EXPECT_EQ("LWErrorDomain", error->domain());
  EXPECT_EQ(1, error->code());
  keymaster().unlockWithAppKey(ak_, sk_);
  // Options: both atomic and without overwriting is a programming error.
  EXPECT_THROW(LWSecureFileData::writeToSecureFile(pattern(1), p, nullptr, 3, nullptr), pf::Exception);
  // The file from the first write is still there, so this write has to fail, and the read after it
  // shows that the refusal left all 7000 bytes as they were.
  EXPECT_FALSE(LWSecureFileData::writeToSecureFile(pattern(1), p, nullptr, kLWDataWritingWithoutOverwriting, &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EEXIST), *error);
  EXPECT_EQ(pattern(7000), bytesOf(LWSecureFileData::dataWithContentsOfSecureFile(p)));
  // A protection class is set on the written file.
  ASSERT_TRUE(LWSecureFileData::writeToSecureFile(pattern(10), p, nullptr, 0x20000001ull, &error));
  auto attributes = pf::msg::NSFileManager::attributesOfItemAtPath(pf::FileManager::defaultManager(), p, nullptr);
  ASSERT_TRUE(attributes);
  ASSERT_TRUE(attributes->find(pf::NSFileProtectionKey));
  EXPECT_EQ(pf::Plist(std::string(pf::NSFileProtectionComplete)), *attributes->find(pf::NSFileProtectionKey));
  // URLs that are not file URLs.
  const pf::URL web = *pf::URL::parse("https://example.com/x");
  EXPECT_FALSE(LWSecureFileData::dataWithContentsOfSecureURL(web, nullptr, 0, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 262), *error);
  EXPECT_FALSE(LWSecureFileData::writeToSecureURL(pattern(1), web, nullptr, std::uint64_t{0}, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 518), *error);
}

TEST_F(SecureFileCategories, FileHandles) {
  const std::string p = path("h");
  ASSERT_TRUE(writeFile(p, pattern(10000)));
  pf::Class* cls = LWFileHandle::runtimeClass();
  EXPECT_FALSE(fh::fileHandleForWritingAtPath(cls, path("missing"))) << "never creates";

  const pf::Id reader = fh::fileHandleForReadingAtPath(cls, p);
  ASSERT_TRUE(reader);
  // Of the 10000 bytes, reading 100 moves the offset to 100, so reading to the end then yields the
  // other 9900.
  EXPECT_EQ(10000u, lfh::bytesRemaining(reader));
  EXPECT_EQ(pf::Bytes(pattern(10000).data(), 100), bytesOf(fh::readDataOfLength(reader, 100)));
  EXPECT_EQ(100u, fh::offsetInFile(reader));
  EXPECT_EQ(9900u, bytesOf(fh::readDataToEndOfFile(reader)).size());
  EXPECT_THROW(fh::writeData(reader, pf::make<pf::Data>(pattern(1))), pf::Exception);
  fh::closeFile(reader);
  // After closing, the handle gives -1 instead of its old descriptor number, which the platform
  // may already have handed to another file.
  EXPECT_EQ(-1, lfh::fd(reader));

  const pf::Id writer = lfh::fileHandleForWritingAtPathWithGroupError(cls, p, "", nullptr);
  ASSERT_TRUE(writer);
  EXPECT_THROW(fh::readDataOfLength(writer, 1), pf::Exception);
  fh::seekToEndOfFile(writer);
  fh::writeData(writer, pf::make<pf::Data>(pattern(5, 2)));
  // The handle stays usable after this exception: the truncation that follows still takes effect.
  EXPECT_THROW(fh::seekToFileOffset(writer, 4310818817ull), pf::Exception);
  // The five bytes written at the end grew the file from 10000 to 10005, so cutting at 10002 keeps
  // two of them, the two that the expected value appends below.
  fh::truncateFileAtOffset(writer, 10002);
  fh::closeFile(writer);
  pf::Bytes expected(pattern(10000).data(), 10000);
  expected.append(pf::Bytes(pattern(5, 2).data(), 2));
  EXPECT_EQ(expected, readFile(p));

  std::optional<pf::Error> error;
  EXPECT_FALSE(lfh::fileHandleForReadingAtPathWithGroupError(cls, p, "group.example.shared", &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EIO), *error);
  EXPECT_FALSE(fh::fileHandleForReadingFromURL(cls, *pf::URL::parse("https://example.com/x"), &error));
  EXPECT_EQ(pf::Error("LWErrorDomain", 7), *error);
}

}  // namespace
