// The file-protection hooks: what the app writes through the common write
// methods ends up with NSFileProtectionCompleteUntilFirstUserAuthentication
// unless it has another class than none; failed writes change nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/app/FileManager.h"
#include "platform/coding/KeyedArchiver.h"
#include "platform/objects/Array.h"
#include "platform/objects/Data.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/PlistConversion.h"
#include "platform/objects/String.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"
#include "wrapper/SBHookInstaller.h"

namespace {

namespace fm = pf::msg::NSFileManager;

class FileProtectionTest : public ::testing::Test {
 protected:
  pf::Id manager() { return fm::defaultManager(pf::FileManager::runtimeClass()); }
  std::string path(const std::string& name) {
    return (std::filesystem::path(pf::searchPathForDirectory(pf::SearchPathDirectory::Documents)) / name).string();
  }
  std::optional<std::string> protection(const std::string& at) {
    auto attributes = fm::attributesOfItemAtPath(manager(), at, nullptr);
    const pf::Plist* value = attributes ? attributes->find(pf::NSFileProtectionKey) : nullptr;
    return value && value->asString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
  }
  wrappertest::WrappedApp wrapped_;
};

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
      {"NSData URL", [&](const std::string& at) { return pf::msg::NSData::writeToURLAtomically(data, url(at), false); }},
      {"NSData file options",
       [&](const std::string& at) { return pf::msg::NSData::writeToFileOptions(data, at, 0, nullptr); }},
      {"NSData URL options",
       [&](const std::string& at) { return pf::msg::NSData::writeToURLOptions(data, url(at), 0, nullptr); }},
      {"NSArray file", [&](const std::string& at) { return pf::msg::NSArray::writeToFileAtomically(array, at, true); }},
      {"NSArray URL", [&](const std::string& at) { return pf::msg::NSArray::writeToURLAtomically(array, url(at), true); }},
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
         return fm::createFileAtPath(manager(), at, data, {{pf::NSFileProtectionKey, pf::NSFileProtectionNone}});
       }},
      {"setAttributes to none",
       [&](const std::string& at) {
         return pf::msg::NSData::writeToFileAtomically(data, at, true) &&
                fm::setAttributesOfItemAtPath(manager(), {{pf::NSFileProtectionKey, pf::NSFileProtectionNone}}, at,
                                              nullptr);
       }},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string at = path("written-" + std::to_string(n++));
    ASSERT_TRUE(row.write(at));
    EXPECT_EQ(protection(at), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  }
}

TEST_F(FileProtectionTest, AnotherClassIsKeptFoldersOnlyTheNamedOneAndFailuresChangeNothing) {
  const pf::Id data = pf::objectFromPlist(pf::Plist(pf::Bytes{1}));
  const std::string complete = path("complete");
  ASSERT_TRUE(fm::createFileAtPath(manager(), complete, data, {{pf::NSFileProtectionKey, pf::NSFileProtectionComplete}}));
  EXPECT_EQ(protection(complete), pf::NSFileProtectionComplete);

  const std::string outer = path("outer");
  const std::string inner = outer + "/inner";
  ASSERT_TRUE(fm::createDirectoryAtPath(manager(), inner, true, pf::PlistDictionary{}, nullptr));
  EXPECT_EQ(protection(inner), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);
  EXPECT_NE(protection(outer), pf::NSFileProtectionCompleteUntilFirstUserAuthentication);

  // A write that fails (no such folder) leaves nothing behind.
  const std::string missing = path("missing/file");
  std::optional<pf::Error> error;
  EXPECT_FALSE(pf::msg::NSData::writeToFileOptions(data, missing, 0, &error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(fm::fileExistsAtPath(manager(), missing));
}

// A replacement calls the system's method by its sb_ name only where that
// pair was exchanged; elsewhere the plain name reaches the system.
TEST_F(FileProtectionTest, TheSystemsMethodIsThePlainOneWhereThePairWasNotExchanged) {
  const pf::Message<bool(const pf::PlistDictionary&, const std::string&, pf::ErrorOut)> sb =
      pf::prefixed(fm::setAttributesOfItemAtPath, "sb_");
  EXPECT_EQ(SBSystemMessage(pf::FileManager::runtimeClass(), fm::setAttributesOfItemAtPath, sb).sel(), sb.sel());
  EXPECT_EQ(SBSystemMessage(pf::Data::runtimeClass(), fm::setAttributesOfItemAtPath, sb).sel(),
            fm::setAttributesOfItemAtPath.sel());
  // The missing classes' families exchanged nothing.
  EXPECT_FALSE(SBWasExchanged(pf::FileManager::runtimeClass(), pf::sel("sb_writeToURL:options:originalContentsURL:error:")));
}

}  // namespace
