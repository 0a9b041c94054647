// The categories as a host app meets them: methods of the OS classes, found
// by their selectors and sent to the class or an instance.

#include <gtest/gtest.h>

#include <functional>

#include "keys/securefile/LWSecureFileArchive.h"
#include "keys/securefile/NSData+LWSecureFile.h"
#include "keys/securefile/NSFileManager+LWSecureFile.h"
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

// Adds nothing to the shared fixture, which supplies the temporary paths, the key master and the
// two keys; it only gives these tests a suite name of their own.
class SecureFileCategoryMethods : public sftest::SecureFileTest {};

// Collects every expected method in one table and then looks each up by name, without calling any.
// It proves registration only; the tests below cover behaviour. A method added to or removed from
// a category needs its row changed here.
TEST_F(SecureFileCategoryMethods, EachMethodIsFoundBySelectorOnItsClass) {
  // The flag picks both the lookup function and the plus or minus sign in the failure message. The
  // selector is kept as a bare pointer, which is fine for string literals because they live as
  // long as the program.
  struct Row {
    pf::Class* cls;
    bool classMethod;
    const char* selector;
  };
  pf::Class* nsdata = pf::Data::runtimeClass();
  pf::Class* manager = pf::FileManager::runtimeClass();
  std::vector<Row> rows;
  // Eight names come from three independent choices: file or URL, with or without a group, with or
  // without options and error (2 x 2 x 2). The initializers in the next loop repeat the same
  // pattern.
  for (const char* s : {"dataWithContentsOfSecureFile:encryptionGroupId:",
                        "dataWithContentsOfSecureFile:encryptionGroupId:options:error:",
                        "dataWithContentsOfSecureURL:encryptionGroupId:",
                        "dataWithContentsOfSecureURL:encryptionGroupId:options:error:", "dataWithContentsOfSecureFile:",
                        "dataWithContentsOfSecureFile:options:error:", "dataWithContentsOfSecureURL:",
                        "dataWithContentsOfSecureURL:options:error:"})
    rows.push_back({nsdata, true, s});
  for (const char* s : {"initWithContentsOfSecureFile:encryptionGroupId:",
                        "initWithContentsOfSecureFile:encryptionGroupId:options:error:",
                        "initWithContentsOfSecureURL:encryptionGroupId:",
                        "initWithContentsOfSecureURL:encryptionGroupId:options:error:", "initWithContentsOfSecureFile:",
                        "initWithContentsOfSecureFile:options:error:", "initWithContentsOfSecureURL:",
                        "initWithContentsOfSecureURL:options:error:"})
    rows.push_back({nsdata, false, s});
  // The writers follow the same scheme, except that the short forms take an atomically flag where
  // the long ones take options and an error. They are instance methods, since the receiver is the
  // content to write.
  for (const char* s :
       {"writeToSecureFile:encryptionGroupId:atomically:", "writeToSecureFile:encryptionGroupId:options:error:",
        "writeToSecureURL:encryptionGroupId:atomically:", "writeToSecureURL:encryptionGroupId:options:error:",
        "writeToSecureFile:atomically:", "writeToSecureFile:options:error:", "writeToSecureURL:atomically:",
        "writeToSecureURL:options:error:"})
    rows.push_back({nsdata, false, s});
  // The mutable classes get rows of their own, so a lookup that works only on the immutable class
  // is caught.
  for (pf::Class* cls : {pf::Dictionary::runtimeClass(), pf::MutableDictionary::runtimeClass()}) {
    rows.push_back({cls, true, "dictionaryWithContentsOfSecureFile:error:"});
    rows.push_back({cls, true, "dictionaryWithContentsOfSecureURL:error:"});
  }
  for (pf::Class* cls : {pf::Array::runtimeClass(), pf::MutableArray::runtimeClass()}) {
    rows.push_back({cls, true, "arrayWithContentsOfSecureFile:error:"});
    rows.push_back({cls, true, "arrayWithContentsOfSecureURL:error:"});
  }
  // Four classes times four selectors give 16 rows; with the 24 for data, the 8 class readers
  // above, 3 for the archivers and 8 for the file manager, the table ends up with 59.
  for (pf::Class* cls : {pf::Dictionary::runtimeClass(), pf::MutableDictionary::runtimeClass(),
                         pf::Array::runtimeClass(), pf::MutableArray::runtimeClass()})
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

  // The check does not stop at the first failure, so one run lists every missing method by class
  // and selector.
  for (const Row& row : rows) {
    // The colons are part of a selector's name, so the text in a row must match the registered
    // method exactly, including its trailing colon.
    const pf::Sel sel = pf::sel(row.selector);
    const pf::Method* method =
        row.classMethod ? pf::classGetClassMethod(row.cls, sel) : pf::classGetInstanceMethod(row.cls, sel);
    EXPECT_TRUE(method) << pf::classGetName(row.cls) << (row.classMethod ? " +" : " -") << row.selector;
  }
}

// One path is written twice, first with the group's keys and then with the app's, so each read has
// to match the keys of the latest write.
TEST_F(SecureFileCategoryMethods, DataSentToTheClassAndToInstances) {
  const std::string p = path("sent");
  const pf::Id content = pf::make<pf::Data>(pattern(5000));
  std::optional<pf::Error> error;
  ASSERT_TRUE(data::writeToSecureFileGroupOptions(content, p, std::string("group.example.shared"), 1, &error));
  // A group's file opens with that group only.
  EXPECT_FALSE(data::dataWithContentsOfSecureFileOptions(pf::Data::runtimeClass(), p, 0, &error));
  EXPECT_EQ(pf::Error(pf::NSPOSIXErrorDomain, EIO), *error);
  // The same file that was just refused opens through a URL once the group is named, which shows
  // that the refusal came from the keys and not from damaged content.
  const pf::Id back =
      data::dataWithContentsOfSecureURLGroup(pf::Data::runtimeClass(), pf::URL::fileURL(p), "group.example.shared");
  ASSERT_TRUE(back);
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(back, content));
  // The app-key forms are their shared twins with a nil group.
  ASSERT_TRUE(data::writeToSecureURLAtomically(content, pf::URL::fileURL(p), true));
  EXPECT_TRUE(pf::msg::NSData::isEqualToData(data::dataWithContentsOfSecureFile(pf::Data::runtimeClass(), p), content));
  // This form has no error parameter, so false is the only sign that the URL was refused.
  EXPECT_FALSE(data::writeToSecureURLAtomically(content, *pf::URL::parse("https://example.com/a"), false));
}

// The eight initializers, each sent to a new NSData and a new NSMutableData:
// a file written with the form's keys, a missing file, a file of other keys,
// a locked key master, and (URL forms) a URL that is not a file URL.
TEST_F(SecureFileCategoryMethods, DataInitializersReadWholeFilesIntoTheReceiversClass) {
  using Group = std::optional<std::string>;
  // The lambdas in the table hold this by reference, so it has to be declared before the table and
  // stay alive as long as the table is used.
  const Group shared("group.example.shared");
  // The flags steer the checks: which of the two files the form can open, whether an error is
  // expected beside nil, and whether the test for a web URL applies.
  struct Form {
    const char* selector;
    bool usesGroup;
    bool reportsErrors;
    bool takesURL;
    std::function<pf::Id(const pf::Id&, const std::string&, pf::ErrorOut)> send;  // receiver, path or URL text
  };
  // Lets every form take plain text: a leading slash makes a file URL, anything else is parsed as
  // a complete URL. The text must not be empty, because its first character is read, and it must
  // parse, because the result is dereferenced.
  auto url = [](const std::string& p) { return p.front() == '/' ? pf::URL::fileURL(p) : *pf::URL::parse(p); };
  // Forms without an error parameter leave the one passed to them unnamed and untouched, so their
  // caller must not expect it to be filled.
  const Form forms[] = {
      {"initWithContentsOfSecureFile:encryptionGroupId:", true, false, false,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut) {
         return data::initWithContentsOfSecureFileGroup(r, p, shared);
       }},
      {"initWithContentsOfSecureFile:encryptionGroupId:options:error:", true, true, false,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut e) {
         return data::initWithContentsOfSecureFileGroupOptions(r, p, shared, 0, e);
       }},
      {"initWithContentsOfSecureURL:encryptionGroupId:", true, false, true,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut) {
         return data::initWithContentsOfSecureURLGroup(r, url(p), shared);
       }},
      {"initWithContentsOfSecureURL:encryptionGroupId:options:error:", true, true, true,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut e) {
         return data::initWithContentsOfSecureURLGroupOptions(r, url(p), shared, 0, e);
       }},
      {"initWithContentsOfSecureFile:", false, false, false,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut) { return data::initWithContentsOfSecureFile(r, p); }},
      {"initWithContentsOfSecureFile:options:error:", false, true, false,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut e) {
         return data::initWithContentsOfSecureFileOptions(r, p, 0, e);
       }},
      {"initWithContentsOfSecureURL:", false, false, true,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut) {
         return data::initWithContentsOfSecureURL(r, url(p));
       }},
      {"initWithContentsOfSecureURL:options:error:", false, true, true,
       [&](const pf::Id& r, const std::string& p, pf::ErrorOut e) {
         return data::initWithContentsOfSecureURLOptions(r, url(p), 0, e);
       }},
  };
  // At 9000 bytes the content covers two full blocks of 4096 and 808 bytes of a third, so a read
  // that stops at a block boundary would be noticed.
  const pf::Bytes content = pattern(9000, 3);
  // Both files hold the same content under different keys. For each form one is the file it must
  // read and the other is the file it must refuse, and the group flag swaps the two roles.
  ASSERT_TRUE(writeFile(path("app"), content));
  ASSERT_TRUE(writeFile(path("group"), content, shared->c_str()));
  const pf::Error eio(pf::NSPOSIXErrorDomain, EIO);
  const pf::Error enoent(pf::NSPOSIXErrorDomain, ENOENT);
  // Without keys the error says why, not only "LWErrorDomain error 1".
  const pf::Error keysUnavailable = pf::Error::withDescription(
      "LWErrorDomain", 1,
      "The secure file's keys are not available: the app has them once Lanternway is ready (lanternwayIsReady:) "
      "and no longer after it was retired.");

  // Eight forms times two classes make 16 passes over the same two files. No pass writes to them,
  // and each must leave the key master unlocked for the next.
  for (const Form& form : forms) {
    for (pf::Class* cls : {pf::Data::runtimeClass(), pf::MutableData::runtimeClass()}) {
      // The checks sit in shared lambdas, so without this trace a failure would not tell which
      // class and form it belongs to.
      SCOPED_TRACE(std::string(pf::classGetName(cls)) + " -" + form.selector);
      // Every call allocates a new receiver, so an initializer is never sent twice to the same
      // object, not even after a refusal.
      auto send = [&](const std::string& p, pf::ErrorOut e) { return form.send(pf::msg::NSObject::alloc(cls), p, e); };
      // Nil, and the error when the form reports one.
      auto expectRefused = [&](const std::string& p, const pf::Error& expected) {
        // A new variable for each call keeps an error from an earlier refusal from satisfying this
        // check.
        std::optional<pf::Error> error;
        EXPECT_FALSE(send(p, &error));
        if (form.reportsErrors) {
          // Comparing with the optional itself also covers the case where no error was set: an
          // empty optional is unequal to any error, so the check fails without a dereference.
          EXPECT_EQ(expected, error);
        }
      };
      // Passing no error destination also checks that the forms with an error parameter accept
      // null there.
      const pf::Id read = send(path(form.usesGroup ? "group" : "app"), nullptr);
      ASSERT_TRUE(read);
      // The exact class is compared, so an NSMutableData receiver that came back as plain NSData
      // would fail even with the right bytes.
      EXPECT_EQ(cls, pf::classOf(read.get()));
      EXPECT_EQ(content, pf::Bytes(pf::objectAs<pf::Data>(read.get())->bytes()));

      expectRefused(path("missing"), enoent);
      // The roles are swapped here: a group form gets the app's file and an app form the group's.
      // The file exists, so the expected error is EIO and not ENOENT.
      expectRefused(path(form.usesGroup ? "app" : "group"), eio);
      // The form gets the file it read a moment ago, so the missing keys are the only reason left
      // to refuse it. Unlocking right after is needed, or the next pass would fail at its first
      // read.
      keymaster().lock();
      expectRefused(path(form.usesGroup ? "group" : "app"), keysUnavailable);
      keymaster().unlockWithAppKey(ak_, sk_);
      if (form.takesURL) expectRefused("https://example.com/app", pf::Error(pf::NSCocoaErrorDomain, 262));
    }
  }

  // The class readers allocate the receiving class and send its initializer.
  const pf::Id mutableRead = data::dataWithContentsOfSecureFile(pf::MutableData::runtimeClass(), path("app"));
  // The cast gives null for an object of another class, so this shows that the reader built the
  // mutable class it was sent to.
  ASSERT_TRUE(pf::objectAs<pf::MutableData>(mutableRead.get()));
  EXPECT_EQ(content, pf::Bytes(pf::objectAs<pf::Data>(mutableRead.get())->bytes()));
}

TEST_F(SecureFileCategoryMethods, CollectionsFollowTheirClass) {
  const pf::Id dictionary = pf::makeDictionary({{pf::makeString("k"), pf::makeString("v")}});
  std::optional<pf::Error> error;
  ASSERT_TRUE(dict::writeToSecureFile(dictionary, path("dict"), true, &error));

  // Class readers: the root as it is, or a mutable copy from the mutable class.
  const pf::Id plain = dict::dictionaryWithContentsOfSecureFile(pf::Dictionary::runtimeClass(), path("dict"), &error);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(plain, dictionary));
  // Equality alone would not tell the two classes apart, so the absence of the mutable class is
  // checked separately.
  EXPECT_FALSE(pf::objectAs<pf::MutableDictionary>(plain.get()));
  const pf::Id copy = dict::dictionaryWithContentsOfSecureURL(pf::MutableDictionary::runtimeClass(),
                                                              pf::URL::fileURL(path("dict")), &error);
  ASSERT_TRUE(pf::objectAs<pf::MutableDictionary>(copy.get()));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(copy, dictionary));

  // Init readers fill the receiver.
  const pf::Id fresh = pf::msg::NSObject::alloc(pf::MutableDictionary::runtimeClass());
  // The checks use the returned object and not the allocated one, since an initializer may hand
  // back a different object.
  const pf::Id filled = dict::initWithContentsOfSecureFile(fresh, path("dict"), &error);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(pf::msg::NSObject::isEqual(filled, dictionary));

  // The archivers meet the collections: an array written through the
  // archiver reads back through NSArray.
  const pf::Id list = pf::makeArray({pf::makeString("one"), pf::makeString("two")});
  // The list is read back in two ways, through NSArray and through the unarchiver, so both must
  // accept what the archiver wrote.
  ASSERT_TRUE(lw::msg::NSKeyedArchiver::archiveRootObjectToSecureFile(pf::KeyedArchiver::runtimeClass(), list,
                                                                      path("list"), &error));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(
      array::arrayWithContentsOfSecureFile(pf::Array::runtimeClass(), path("list"), &error), list));
  EXPECT_TRUE(pf::msg::NSObject::isEqual(lw::msg::NSKeyedUnarchiver::unarchiveObjectWithSecureFile(
                                             pf::KeyedUnarchiver::runtimeClass(), path("list"), &error),
                                         list));

  // URLs that are not file URLs: NSArray says nothing, the others give 262.
  const pf::URL web = *pf::URL::parse("https://example.com/list");
  // The earlier calls were given the same variable, so it is emptied first; otherwise a leftover
  // error could fail the checks for silence below.
  error.reset();
  EXPECT_FALSE(array::arrayWithContentsOfSecureURL(pf::Array::runtimeClass(), web, &error));
  EXPECT_FALSE(error);
  EXPECT_FALSE(array::writeToSecureURL(list, web, false, &error));
  EXPECT_FALSE(error);
  // Only the class differs from the silent read above: sent to NSMutableArray, the same method
  // does report the error.
  EXPECT_FALSE(array::arrayWithContentsOfSecureURL(pf::MutableArray::runtimeClass(), web, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 262), error);
  // The variable still holds code 262, the very value expected next. Without this reset the last
  // check would pass even if the dictionary reported nothing.
  error.reset();
  // A dictionary gives 262 when writing too, whereas the data writers give 518 for the same kind
  // of URL.
  EXPECT_FALSE(dict::writeToSecureURL(dictionary, web, false, &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 262), error);
}

TEST_F(SecureFileCategoryMethods, FileManagerSentToTheDefaultManager) {
  const pf::Id manager = pf::FileManager::defaultManager();
  std::optional<pf::Error> error;
  ASSERT_TRUE(files::createSecureFileAtPath(manager, path("a"), pf::make<pf::Data>(pattern(3000)), {}, &error));
  ASSERT_TRUE(files::copySecureFileAtURL(manager, pf::URL::fileURL(path("a")), pf::URL::fileURL(path("b")), &error));
  EXPECT_TRUE(files::secureContentsEqualAtPath(manager, path("a"), path("b"), &error));
  // The destination is at fault here, and the code is 518, as for a data write to a web URL; the
  // readers' 262 would be wrong.
  EXPECT_FALSE(files::moveSecureFileAtURL(manager, pf::URL::fileURL(path("b")),
                                          *pf::URL::parse("https://example.com/b"), &error));
  EXPECT_EQ(pf::Error(pf::NSCocoaErrorDomain, 518), error);
  auto attributes = files::attributesOfSecureFileAtPath(manager, path("a"), &error);
  ASSERT_TRUE(attributes);
  // The size is that of the content given at creation, 3000 bytes.
  EXPECT_EQ(pf::Plist(std::int64_t{3000}), *attributes->find(pf::NSFileSize));
}

}  // namespace
