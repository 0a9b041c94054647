// The categories as a host app meets them: methods of the OS classes, found
// by their selectors and sent to the class or an instance.

#include <gtest/gtest.h>

#include "keys/LWSecureFileArchive.h"
#include "keys/NSData+LWSecureFile.h"
#include "keys/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coding/KeyedUnarchiver.h"
#include "platform/objects/Array.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace data = lw::msg::NSData;
namespace dict = lw::msg::NSDictionary;
namespace array = lw::msg::NSArray;
namespace files = lw::msg::NSFileManager;

class SecureFileCategoryMethods : public sftest::SecureFileTest {};

TEST_F(SecureFileCategoryMethods, EachMethodIsFoundBySelectorOnItsClass) {
  struct Row {
    pf::Class* cls;
    bool classMethod;
    const char* selector;
  };
  pf::Class* nsdata = pf::Data::runtimeClass();
  pf::Class* manager = pf::FileManager::runtimeClass();
  std::vector<Row> rows;
  for (const char* s : {"dataWithContentsOfSecureFile:encryptionGroupId:",
                        "dataWithContentsOfSecureFile:encryptionGroupId:options:error:",
                        "dataWithContentsOfSecureURL:encryptionGroupId:",
                        "dataWithContentsOfSecureURL:encryptionGroupId:options:error:", "dataWithContentsOfSecureFile:",
                        "dataWithContentsOfSecureFile:options:error:", "dataWithContentsOfSecureURL:",
                        "dataWithContentsOfSecureURL:options:error:"})
    rows.push_back({nsdata, true, s});
  for (const char* s : {"writeToSecureFile:encryptionGroupId:atomically:",
                        "writeToSecureFile:encryptionGroupId:options:error:",
                        "writeToSecureURL:encryptionGroupId:atomically:",
                        "writeToSecureURL:encryptionGroupId:options:error:", "writeToSecureFile:atomically:",
                        "writeToSecureFile:options:error:", "writeToSecureURL:atomically:",
                        "writeToSecureURL:options:error:"})
    rows.push_back({nsdata, false, s});
  for (pf::Class* cls : {pf::Dictionary::runtimeClass(), pf::MutableDictionary::runtimeClass()}) {
    rows.push_back({cls, true, "dictionaryWithContentsOfSecureFile:error:"});
    rows.push_back({cls, true, "dictionaryWithContentsOfSecureURL:error:"});
  }
  for (pf::Class* cls : {pf::Array::runtimeClass(), pf::MutableArray::runtimeClass()}) {
    rows.push_back({cls, true, "arrayWithContentsOfSecureFile:error:"});
    rows.push_back({cls, true, "arrayWithContentsOfSecureURL:error:"});
  }
  for (pf::Class* cls : {pf::Dictionary::runtimeClass(), pf::MutableDictionary::runtimeClass(), pf::Array::runtimeClass(),
                         pf::MutableArray::runtimeClass()})
    for (const char* s : {"initWithContentsOfSecureFile:error:", "initWithContentsOfSecureURL:error:",
                          "writeToSecureFile:atomically:error:", "writeToSecureURL:atomically:error:"})
      rows.push_back({cls, false, s});
  rows.push_back({pf::KeyedArchiver::runtimeClass(), true, "archiveRootObject:toSecureFile:error:"});
  rows.push_back({pf::KeyedArchiver::runtimeClass(), true, "archiveRootObject:toSecureFile:atomically:error:"});
  rows.push_back({pf::KeyedUnarchiver::runtimeClass(), true, "unarchiveObjectWithSecureFile:error:"});
  for (const char* s : {"createSecureFileAtPath:contents:attributes:error:", "moveSecureFileAtPath:toPath:error:",
                        "moveSecureFileAtURL:toURL:error:", "copySecureFileAtPath:toPath:error:",
                        "copySecureFileAtURL:toURL:error:", "secureContentsAtPath:error:",
                        "secureContentsEqualAtPath:andPath:error:", "attributesOfSecureFileAtPath:error:"})
    rows.push_back({manager, false, s});

  for (const Row& row : rows) {
    const pf::Sel sel = pf::sel(row.selector);
    const pf::Method* method =
        row.classMethod ? pf::classGetClassMethod(row.cls, sel) : pf::classGetInstanceMethod(row.cls, sel);
    EXPECT_TRUE(method) << pf::classGetName(row.cls) << (row.classMethod ? " +" : " -") << row.selector;
  }
}

TEST_F(SecureFileCategoryMethods, DataSentToTheClassAndToInstances) {
  const std::string p = path("sent");
  const pf::Id content = pf::make<pf::Data>(pattern(5000));
  std::optional<pf::Error> error;
  ASSERT_TRUE(data::writeToSecureFileGroupOptions(content, p, std::string("group.example.shared"), 1, &error));
  // A group's file opens with that group only.
  EXPECT_FALSE(data::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), p, 0, &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EIO), *error);
  const pf::Id back =
      data::dataWithContentsOfSecureURLGroup(pf::Data::runtimeClass(), pf::URL::fileURL(p), "group.example.shared");
  ASSERT_TRUE(back);
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(back, content));
  // The app-key forms are their shared twins with a nil group.
  ASSERT_TRUE(data::writeToSecureURLAtomically(content, pf::URL::fileURL(p), true));
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(data::dataWithContentsOfSecureFile(pf::Data::runtimeClass(), p), content));
  EXPECT_FALSE(data::writeToSecureURLAtomically(content, *pf::URL::parse("https://example.com/a"), false));
}

TEST_F(SecureFileCategoryMethods, CollectionsFollowTheirClass) {
  const pf::Id dictionary = pf::makeDictionary({{pf::makeString("k"), pf::makeString("v")}});
  std::optional<pf::Error> error;
  ASSERT_TRUE(dict::writeToSecureFile(dictionary, path("dict"), true, &error));

  // Class readers: the root as it is, or a mutable copy from the mutable class.
  const pf::Id plain = dict::dictionaryWithContentsOfSecureFile(pf::Dictionary::runtimeClass(), path("dict"), &error);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(plain, dictionary));
  EXPECT_FALSE(pf::objectAs<pf::MutableDictionary>(plain.get()));
  const pf::Id copy = dict::dictionaryWithContentsOfSecureURL(pf::MutableDictionary::runtimeClass(),
                                                              pf::URL::fileURL(path("dict")), &error);
  ASSERT_TRUE(pf::objectAs<pf::MutableDictionary>(copy.get()));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(copy, dictionary));

  // Init readers fill the receiver.
  const pf::Id fresh = pf::msg::NSObject::alloc(pf::MutableDictionary::runtimeClass());
  const pf::Id filled = dict::initWithContentsOfSecureFile(fresh, path("dict"), &error);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(filled, dictionary));

  // The archivers meet the collections: an array written through the
  // archiver reads back through NSArray.
  const pf::Id list = pf::makeArray({pf::makeString("one"), pf::makeString("two")});
  ASSERT_TRUE(lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFile(pf::KeyedArchiver::runtimeClass(), list,
                                                                      path("list"), &error));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(
      array::arrayWithContentsOfSecureFile(pf::Array::runtimeClass(), path("list"), &error), list));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(
      lw::msg::NSKeyedUnarchiver::unarchiveObjectWithSecureFile(pf::KeyedUnarchiver::runtimeClass(), path("list"),
                                                                 &error),
      list));

  // URLs that are not file URLs: NSArray says nothing, the others give 262.
  const pf::URL web = *pf::URL::parse("https://example.com/list");
  error.reset();
  EXPECT_FALSE(array::arrayWithContentsOfSecureURL(pf::Array::runtimeClass(), web, &error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(array::writeToSecureURL(list, web, false, &error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(array::arrayWithContentsOfSecureURL(pf::MutableArray::runtimeClass(), web, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 262), error);
  error.reset();
  EXPECT_FALSE(dict::writeToSecureURL(dictionary, web, false, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 262), error);
}

TEST_F(SecureFileCategoryMethods, FileManagerSentToTheDefaultManager) {
  const pf::Id manager = pf::FileManager::defaultManager();
  std::optional<pf::Error> error;
  ASSERT_TRUE(files::createSecureFileAtPath(manager, path("a"), pf::make<pf::Data>(pattern(3000)), {}, &error));
  ASSERT_TRUE(files::copySecureFileAtURL(manager, pf::URL::fileURL(path("a")), pf::URL::fileURL(path("b")), &error));
  EXPECT_TRUE(files::secureContentsEqualAtPath(manager, path("a"), path("b"), &error));
  EXPECT_FALSE(files::moveSecureFileAtURL(manager, pf::URL::fileURL(path("b")),
                                          *pf::URL::parse("https://example.com/b"), &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 518), error);
  auto attributes = files::attributesOfSecureFileAtPath(manager, path("a"), &error);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(pf::Plist(std::int64_t{3000}), *attributes->find(pf::NSFileSize));
}

}  // namespace
