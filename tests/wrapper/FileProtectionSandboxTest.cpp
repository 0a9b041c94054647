// The file-protection hooks: what the app writes through the common write
// methods ends up with NSFileProtectionCompleteUntilFirstUserAuthentication
// unless it has another class than none; failed writes change nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/uikit/Document.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/FileWrapper.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"
#include "wrapper/SBHookInstaller.h"

namespace {

namespace fm = pf::msg::NSFileManager;

// Runs a test inside a wrapped app and gives it the shared file manager, paths in the app's
// Documents folder and a reader for protection classes. Being a member, wrapped_ exists before the
// test body starts and lasts until after it ends.
class FileProtectionTest : public ::testing::Test {
 protected:
  pf::Id manager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }
  std::string path(const std::string& name) {
    return (std::filesystem::path(pf::searchPathForDirectory(pf::SearchPathDirectory::Documents)) / name).string();
  }
  // Reads the class back through the file's attributes. The result is empty when the attributes
  // cannot be read, the key is absent or its value is not text, so a missing file fails a
  // comparison with a class name instead of crashing.
  std::optional<std::string> protection(const std::string& at) {
    auto attributes = fm::attributesOfItemAtPath(manager(), at, nullptr);
    const pf::Plist* value = attributes ? attributes->find(pf::NSFileProtectionKey) : nullptr;
    return value && value->asString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
  }
  wrappertest::WrappedApp wrapped_;
};

// Sends different write methods through one check. Most rows name no protection class and two ask
// for none outright; both kinds have to end with the forced class.
TEST_F(FileProtectionTest, EveryWriteMethodForcesTheProtection) {
  const pf::Id data = pf::objectFromPlist(pf::Plist(pf::Bytes{1, 2, 3}));
  const pf::Id array = pf::objectFromPlist(pf::Plist(pf::Plist::Array{pf::Plist("a")}));
  const pf::Id dictionary = pf::objectFromPlist(pf::Plist(pf::PlistDictionary{{"k", "v"}}));
  const pf::Id string = pf::objectFromPlist(pf::Plist("text"));
  auto url = [](const std::string& at) { return pf::URL::fileURL(at); };
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> write;
  } rows[] = {
      {"NSData file", [&](const std::string& at) { return pf::msg::NSData::writeToFileAtomically(data, at, true); }},
      {"NSData URL",
       [&](const std::string& at) { return pf::msg::NSData::writeToURLAtomically(data, url(at), false); }},
      {"NSData file options",
       [&](const std::string& at) { return pf::msg::NSData::writeToFileOptions(data, at, 0, nullptr); }},
      {"NSData URL options",
       [&](const std::string& at) { return pf::msg::NSData::writeToURLOptions(data, url(at), 0, nullptr); }},
      {"NSArray file", [&](const std::string& at) { return pf::msg::NSArray::writeToFileAtomically(array, at, true); }},
      {"NSArray URL",
       [&](const std::string& at) { return pf::msg::NSArray::writeToURLAtomically(array, url(at), true); }},
      {"NSDictionary file",
       [&](const std::string& at) { return pf::msg::NSDictionary::writeToFileAtomically(dictionary, at, false); }},
      {"NSDictionary URL",
       [&](const std::string& at) { return pf::msg::NSDictionary::writeToURLAtomically(dictionary, url(at), true); }},
      {"NSString file",
       [&](const std::string& at) {
         return pf::msg::NSString::writeToFileAtomicallyEncoding(string, at, true, 4, nullptr);
       }},
      {"NSString URL",
       [&](const std::string& at) {
         return pf::msg::NSString::writeToURLAtomicallyEncoding(string, url(at), false, 4, nullptr);
       }},
      {"NSKeyedArchiver",
       [&](const std::string& at) {
         return pf::msg::NSKeyedArchiver::archiveRootObjectToFile(pf::KeyedArchiver::runtimeClass(), string, at);
       }},
      {"createFileAtPath",
       [&](const std::string& at) { return fm::createFileAtPath(manager(), at, data, pf::PlistDictionary{}); }},
      {"createFileAtPath with none",
       [&](const std::string& at) {
         // Asking for none explicitly counts like naming no class, so this row expects the same
         // result as the one before it.
         return fm::createFileAtPath(manager(), at, data, {{pf::NSFileProtectionKey, pf::NSFileProtectionNone}});
       }},
      {"setAttributes to none",
       [&](const std::string& at) {
         // The first write already leaves a protected file, and the second call tries to lower it.
         // If the write fails, the attributes are not touched and the row reports false.
         return pf::msg::NSData::writeToFileAtomically(data, at, true) &&
                fm::setAttributesOfItemAtPath(manager(), {{pf::NSFileProtectionKey, pf::NSFileProtectionNone}}, at,
                                              nullptr);
       }},
  };
  // Numbers the files "written-0", "written-1" and so on, so no row can pass on protection that an
  // earlier row left on the same path.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string at = path("written-" + std::to_string(n++));
    // A failed write ends the test here, since the protection of a file that was not written tells
    // nothing; a wrong class below is only recorded and the remaining rows still run.
    ASSERT_TRUE(row.write(at));
    EXPECT_EQ(protection(at), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  }
}

// Covers the limits of the forcing: a class other than none stays, a folder call affects the named
// folder alone, and a failed write has no effect on disk.
TEST_F(FileProtectionTest, AnotherClassIsKeptFoldersOnlyTheNamedOneAndFailuresChangeNothing) {
  const pf::Id data = pf::objectFromPlist(pf::Plist(pf::Bytes{1}));
  const std::string complete = path("complete");
  ASSERT_TRUE(
      fm::createFileAtPath(manager(), complete, data, {{pf::NSFileProtectionKey, pf::NSFileProtectionComplete}}));
  EXPECT_EQ(protection(complete), pf::NSFileProtectionComplete);

  const std::string outer = path("outer");
  const std::string inner = outer + "/inner";
  // One call makes both folders, because intermediate ones are asked for, yet only the path passed
  // in, inner, is expected to get the forced class.
  ASSERT_TRUE(fm::createDirectoryAtPath(manager(), inner, true, pf::PlistDictionary{}, nullptr));
  EXPECT_EQ(protection(inner), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  // Compares for inequality because outer may have another class or none at all; either is fine as
  // long as it is not the forced one.
  EXPECT_NE(protection(outer), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);

  // A write that fails (no such folder) leaves nothing behind.
  const std::string missing = path("missing/file");
  // Passed in to show that the error still reaches the caller through the replaced method, along
  // with the false result.
  std::optional<pf::Error> error;
  EXPECT_FALSE(pf::msg::NSData::writeToFileOptions(data, missing, 0, &error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(fm::fileExistsAtPath(manager(), missing));
}

// A replacement calls the system's method by its sb_ name only where that
// pair was exchanged; elsewhere the plain name reaches the system.
TEST_F(FileProtectionTest, TheSystemsMethodIsThePlainOneWhereThePairWasNotExchanged) {
  // Has the signature of the plain message but the selector with "sb_" in front, so the two can be
  // told apart below by selector alone.
  const pf::Message<bool(const pf::PlistDictionary&, const std::string&, pf::ErrorOut)> sb =
      pf::prefixed(fm::setAttributesOfItemAtPath, "sb_");
  // The file manager has this pair exchanged, so the prefixed selector is the one that leads to
  // the system's method. The data class has no such pair, and the plain selector is chosen for it.
  EXPECT_EQ(SBSystemMessage(pf::FileManager::runtimeClass(), fm::setAttributesOfItemAtPath, sb).sel(), sb.sel());
  EXPECT_EQ(SBSystemMessage(pf::Data::runtimeClass(), fm::setAttributesOfItemAtPath, sb).sel(),
            fm::setAttributesOfItemAtPath.sel());
  // A family exchanges only on its own class.
  EXPECT_FALSE(
      SBWasExchanged(pf::FileManager::runtimeClass(), pf::sel("sb_writeToURL:options:originalContentsURL:error:")));
  // Asks about the same selector as the check before it, so only the class can account for the
  // different answer.
  EXPECT_TRUE(
      SBWasExchanged(pf::FileWrapper::runtimeClass(), pf::sel("sb_writeToURL:options:originalContentsURL:error:")));
}

// A document that saves the bytes or the file wrapper it was given.
const char kDocumentContents = 0;
pf::Class* savingDocumentClass() {
  // Static, so the class is built under its name once, however many documents use it.
  static pf::Class* cls = pf::ClassBuilder("FileProtectionTestDocument", pf::Document::runtimeClass())
                              .method(pf::msg::UIDocument::contentsForType,
                                      [](pf::Object* self, pf::Sel, const std::string&, pf::ErrorOut) -> pf::Id {
                                        // The contents hang on the instance, so one class serves
                                        // every row. A null association returns null here, which
                                        // is how the "no contents" row makes its save fail.
                                        return pf::getAssociatedObject(self, &kDocumentContents);
                                      })
                              .build();
  return cls;
}

// NSFileWrapper's and UIDocument's writes force the protection like the
// Foundation writes; a failed save forces nothing and reports NO.
TEST_F(FileProtectionTest, FileWrappersAndDocumentsForceTheProtection) {
  const pf::Id bytes = pf::objectFromPlist(pf::Plist(pf::Bytes{7, 7}));
  const pf::Id wrapper = pf::msg::NSFileWrapper::initRegularFileWithContents(
      pf::makeOf<pf::FileWrapper>(pf::FileWrapper::runtimeClass()), bytes);
  // Written directly first, without a document, so a fault in the wrapper hook shows up apart from
  // the document saves below.
  const std::string wrapped = path("wrapped");
  ASSERT_TRUE(pf::msg::NSFileWrapper::writeToURLOptionsOriginalContentsURL(wrapper, pf::URL::fileURL(wrapped), 0,
                                                                           std::nullopt, nullptr));
  EXPECT_EQ(protection(wrapped), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);

  struct Row {
    const char* name;
    pf::Id contents;
    // Empty until the completion runs, which keeps "not called yet" distinct from "called with
    // false".
    std::optional<bool> saved;  // what the completion got
  } rows[] = {{"data", bytes, {}}, {"file wrapper", wrapper, {}}, {"no contents", nullptr, {}}};
  int n = 0;
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string at = path("document-" + std::to_string(n++));
    pf::Id document =
        pf::msg::UIDocument::initWithFileURL(pf::makeOf<pf::Document>(savingDocumentClass()), pf::URL::fileURL(at));
    pf::setAssociatedObject(document.get(), &kDocumentContents, row.contents, pf::AssociationPolicy::Retain);
    // The completion refers to the row itself, which is sound because the queue is drained before
    // the loop moves on.
    pf::msg::UIDocument::saveToURL(document, pf::URL::fileURL(at), pf::UIDocumentSaveForCreating,
                                   [&row](bool saved) { row.saved = saved; });
    EXPECT_FALSE(row.saved) << "the save runs on the main queue";
    // Runs the queued save and its completion; before this call neither the result nor the file
    // can be checked.
    pf::drainMainQueue();
    ASSERT_TRUE(row.saved);
    // The bytes and the wrapper have to report true, the null contents false.
    EXPECT_EQ(*row.saved, row.contents != nullptr);
    // A failed save must leave no file either, so forcing the protection may not create one.
    if (row.contents) EXPECT_EQ(protection(at), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
    else EXPECT_FALSE(fm::fileExistsAtPath(manager(), at));
  }
}

// A store asked for with no protection opens with the forced class; one asked
// for with another class, or with none named, opens as asked.
TEST_F(FileProtectionTest, AStoreAskedForWithoutProtectionOpensProtected) {
  namespace psc = pf::msg::NSPersistentStoreCoordinator;
  // One coordinator takes the three stores; they stay apart because each has a path of its own,
  // from "store-0.sqlite" to "store-2.sqlite".
  pf::Id coordinator = pf::make<pf::PersistentStoreCoordinator>();
  struct Row {
    const char* name;
    pf::PlistDictionary options;
    // Empty means the store file should show no protection class, matching what protection()
    // returns when the key is absent.
    std::optional<std::string> expected;
  } rows[] = {
      {"none",
       {{pf::NSPersistentStoreFileProtectionKey, pf::NSFileProtectionNone}},
       pf::NSFileProtectionCompleteUntilFirstUserAuthentication},
      {"complete",
       {{pf::NSPersistentStoreFileProtectionKey, pf::NSFileProtectionComplete}},
       pf::NSFileProtectionComplete},
      {"not named", {}, std::nullopt},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string at = path("store-" + std::to_string(n++) + ".sqlite");
    std::optional<pf::Error> error;
    pf::Id store = psc::addPersistentStoreWithType(coordinator, pf::NSSQLiteStoreType, "", pf::URL::fileURL(at),
                                                   row.options, &error);
    ASSERT_TRUE(store) << (error ? error->description() : "");
    // Compares two optionals, so the "not named" row passes only if nothing was forced, while
    // "none" has to come back raised and "complete" as given.
    EXPECT_EQ(protection(at), row.expected);
  }
  // The system's failures reach the caller unchanged.
  std::optional<pf::Error> error;
  // An unknown store type makes the system refuse; the null store and the system's own error code
  // both have to come through the hook.
  EXPECT_FALSE(psc::addPersistentStoreWithType(coordinator, "Unknown", "", pf::URL::fileURL(path("x")), {}, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), pf::NSPersistentStoreInvalidTypeError);
}

}  // namespace
