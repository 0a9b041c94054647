/*
 * Drives the secure-file calls that work on whole paths, and the archive calls built on them,
 * against files in the test's own directory. One test passes a single content through create,
 * copy, compare, move and inspect, so each step needs the file that the step before it left.
 * Another sends a create through a symbolic link. The rest put archives, made by the writer or
 * built by hand, into a secure file and unarchive them, comparing either the value that comes back
 * or the error.
 */
#include <gtest/gtest.h>

#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/objects/Array.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"
#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/objects/Coder.h"
#include "platform/objects/PlistConversion.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"
#include "tests/support/PlistShapes.h"

namespace {

class SecureFileManagerCategory : public sftest::SecureFileTest {};

TEST_F(SecureFileManagerCategory, CreateMoveCopyCompareInspect) {
  std::optional<pf::Error> error;
  pf::PlistDictionary folderType;
  folderType.set(pf::NSFileType, pf::Plist(std::string(pf::NSFileTypeDirectory)));
  // Attributes that ask for a directory are refused, and the exists check below shows that the
  // refusal leaves nothing at the path.
  EXPECT_FALSE(LWSecureFileManager::createSecureFileAtPath(path("x"), nullptr, &folderType, &error));
  EXPECT_EQ(pf::Error("LWErrorDomain", 7), error);
  EXPECT_FALSE(pf::Env::posix().exists(path("x")));

  ASSERT_TRUE(
      LWSecureFileManager::createSecureFileAtPath(path("a"), pf::make<pf::Data>(pattern(6000)), nullptr, &error));
  ASSERT_TRUE(LWSecureFileManager::copySecureFileAtPath(path("a"), path("b"), &error));
  EXPECT_EQ(pattern(6000), readFile(path("b"))) << "the copy is bound to its own name";
  EXPECT_TRUE(LWSecureFileManager::secureContentsEqualAtPath(path("a"), path("b"), &error));
  // A missing side counts as not equal.
  EXPECT_FALSE(LWSecureFileManager::secureContentsEqualAtPath(path("a"), path("missing"), &error));

  ASSERT_TRUE(LWSecureFileManager::moveSecureFileAtPath(path("b"), path("c"), &error));
  EXPECT_EQ(pattern(6000), readFile(path("c")));
  // The destination is the test's own directory. The refused move must leave c where it is,
  // because the attribute check below still reads it.
  EXPECT_FALSE(LWSecureFileManager::moveSecureFileAtPath(path("c"), dir_.string(), &error));
  EXPECT_EQ(pf::Error("LWErrorDomain", 7), error);

  auto attributes = LWSecureFileManager::attributesOfSecureFileAtPath(path("c"), &error);
  ASSERT_TRUE(attributes);
  // The reported size is that of the content, 6000 bytes; the file as stored is larger, since it
  // also carries a header.
  EXPECT_EQ(pf::Plist(static_cast<std::int64_t>(6000)), *attributes->find(pf::NSFileSize));
  // These ten bytes are stored as they are, with no secure-file header, so asking for secure
  // attributes fails with EIO.
  putRaw(path("plain"), pattern(10));
  EXPECT_FALSE(LWSecureFileManager::attributesOfSecureFileAtPath(path("plain"), &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EIO), error);
}

// The app's door follows a link to where it leads, also where nothing is yet:
// a secure file is never created through a link out of the container, by the
// Foundation category as by any call.
TEST_F(SecureFileManagerCategory, ALinkOutOfTheContainerCreatesNothingOutside) {
  // Nothing exists at this target, so the link dangles. A create that followed it would make the
  // file there, which the last check looks for.
  const std::filesystem::path planted = device().root() / "planted";
  std::filesystem::create_symlink(planted, path("out"));
  std::optional<pf::Error> error;
  EXPECT_FALSE(lw::msg::NSFileManager::createSecureFileAtPath(pf::FileManager::defaultManager(), path("out"),
                                                              pf::make<pf::Data>(pattern(10)), {}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(pf::Error::withDescription(pf::NSPOSIXErrorDomain, EPERM,
                                       "Operation not permitted: a secure file lies in the app's container or in "
                                       "one of its app groups' containers."),
            *error);
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(SecureFileManagerCategory, ArchivedCollections) {
  const pf::Id array = pf::makeArray({pf::makeString("one"), pf::makeString("two")});
  ASSERT_TRUE(LWSecureFileArchive::writeToSecureFile(array, path("list"), true));
  // The dictionary reader hands back whatever the root is.
  const pf::Id back = LWSecureFileArchive::collectionWithContentsOfSecureFile(path("list"), false);
  ASSERT_TRUE(back);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(back, array));
  // isEqual compares contents, so the result of the mutable read still matches the original array.
  const pf::Id mutableBack = LWSecureFileArchive::collectionWithContentsOfSecureFile(path("list"), true);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(mutableBack, array));
  // Content that is not an archive.
  ASSERT_TRUE(writeFile(path("junk"), pattern(100)));
  // junk was written as a proper secure file, so the nil here comes from the unarchiving and not
  // from the read beneath it.
  EXPECT_FALSE(LWSecureFileArchive::unarchiveObjectWithSecureFile(path("junk")));
}

// Whatever the archive writer writes to a secure file reads back equal.
TEST_F(SecureFileManagerCategory, EveryShapeArchivedToASecureFileReadsBackEqual) {
  for (const lwtest::PlistShape& shape : lwtest::writerShapes(100)) {
    SCOPED_TRACE(shape.name);
    std::optional<pf::Error> error;
    // The shapes share one path, so from the second pass on the write also has to replace the
    // archive of the shape before.
    ASSERT_TRUE(LWSecureFileArchive::archiveRootObject(pf::objectFromPlist(shape.value), path("shape"), true, &error));
    const pf::Id back = LWSecureFileArchive::unarchiveObjectWithSecureFile(path("shape"), &error);
    ASSERT_TRUE(back) << (error ? error->description() : "no error");
    const auto value = pf::plistFromObject(back.get());
    ASSERT_TRUE(value);
    EXPECT_TRUE(*value == shape.value);
  }
}

// A datum larger than the fixed allowance for repeated bytes, archived to a
// secure file, reads back whole.
TEST_F(SecureFileManagerCategory, ALargeDatumArchivedToASecureFileReadsBack) {
  // The size is 64 MiB plus 64 KiB, or 67,174,400 bytes, all of one value.
  const pf::Plist datum{pf::Bytes((64u << 20) + (64u << 10), 0x5A)};
  std::optional<pf::Error> error;
  ASSERT_TRUE(LWSecureFileArchive::archiveRootObject(pf::objectFromPlist(datum), path("large"), true, &error));
  const pf::Id back = LWSecureFileArchive::unarchiveObjectWithSecureFile(path("large"), &error);
  ASSERT_TRUE(back) << (error ? error->description() : "no error");
  const auto value = pf::plistFromObject(back.get());
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value == datum);
}

// A secure file that reads but does not unarchive answers nil with the
// coder's error; an archived nil reads as nil without one.
TEST_F(SecureFileManagerCategory, AnArchiveThatDoesNotReadAnswersAnError) {
  // Builds a keyed archive by hand whose object table has a single entry, the null marker at index
  // 0. A root of UID 9 therefore points past the table, UID 0 stands for nil, and an empty top has
  // no root to look up.
  const auto archived = [](const pf::Plist& top) {
    pf::PlistDictionary archive{{"$archiver", "NSKeyedArchiver"},
                                {"$version", 100000},
                                {"$top", top},
                                {"$objects", pf::Plist::Array{"$null"}}};
    return *pf::Plist(std::move(archive)).write(pf::PlistFormat::Binary);
  };
  struct Case {
    const char* what;
    pf::Bytes contents;
    // Empty means that nil is the right answer and no error may be set.
    std::optional<pf::Error> error;
  } cases[] = {
      {"not a property list", pattern(100), pf::Error(pf::NSCocoaErrorDomain, pf::NSCoderReadCorruptError)},
      {"a root out of range", archived(pf::PlistDictionary{{"root", pf::PlistUID{9}}}),
       pf::Error(pf::NSCocoaErrorDomain, pf::NSCoderReadCorruptError)},
      {"no root", archived(pf::PlistDictionary{}), pf::Error(pf::NSCocoaErrorDomain, pf::NSCoderValueNotFoundError)},
      {"an archived nil", archived(pf::PlistDictionary{{"root", pf::PlistUID{0}}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(writeFile(path("archive"), c.contents));
    // A fresh error for each case, so that one left by an earlier case cannot pass for this one's.
    std::optional<pf::Error> error;
    // The result is nil in all the cases; the error alone tells an archived nil from a failure.
    EXPECT_FALSE(LWSecureFileArchive::unarchiveObjectWithSecureFile(path("archive"), &error));
    EXPECT_EQ(c.error.has_value(), error.has_value());
    // The check above does not stop the test on a mismatch, so both sides are tested before they
    // are dereferenced.
    if (c.error && error) {
      EXPECT_EQ(c.error->domain(), error->domain());
      EXPECT_EQ(c.error->code(), error->code());
    }
  }
}

}  // namespace
