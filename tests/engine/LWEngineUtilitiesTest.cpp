// Info.plist settings, the backup-excluded folders and the dictionary filter.

#include <gtest/gtest.h>

#include "base/LWDirectory.h"
#include "base/LWInfoPlistHelper.h"
#include "platform/app/FileManager.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/InProcessApp.h"

namespace {

// The dictionary is moved into the bundle options and everything else keeps its default. The
// result has to go to the InProcessApp constructor, so that the settings are in place before the
// helper looks them up.
lwtest::InProcessAppOptions withInfo(pf::PlistDictionary info) {
  lwtest::InProcessAppOptions options;
  options.bundle.infoPlist = std::move(info);
  return options;
}

// Each dictionary holds a key the other lacks, so the result shows which one was read. The control
// plist comes from the extension's dictionary, while a lookup by key reads QV_LANTERNWAY alone and
// does not fall back to the extension's entries.
TEST(LWInfoPlistHelper, ExtensionDictionaryWinsForTheControlPlistButNotForKeys) {
  lwtest::InProcessApp app(withInfo({{"QV_LANTERNWAY", pf::PlistDictionary{{"QV_LW_DISABLE_SCHEME_BLOCKING", true}}},
                                     {"QV_LANTERNWAY_EXTENSION", pf::PlistDictionary{{"QV_LW_ACCESS_GROUP", "g"}}}}));
  const pf::Plist control = LWInfoPlistHelper::lanternwayControlInfoPlist();
  ASSERT_TRUE(control.isDictionary());
  EXPECT_TRUE(control.asDictionary()->contains("QV_LW_ACCESS_GROUP"));
  EXPECT_EQ(LWInfoPlistHelper::lanternwayObjectForKey("QV_LW_DISABLE_SCHEME_BLOCKING"), pf::Plist(true));
  EXPECT_TRUE(LWInfoPlistHelper::lanternwayObjectForKey("QV_LW_ACCESS_GROUP").isNull());
}

TEST(LWInfoPlistHelper, ASettingsEntryThatIsNotADictionary) {
  // Text stands where a dictionary is expected. The lookup by key then gives null and logs an
  // error, but the control plist hands the value back as it is, so its callers must check the type
  // themselves.
  lwtest::InProcessApp app(withInfo({{"QV_LANTERNWAY", "text"}}));
  pf::SystemLogCapture log;
  EXPECT_TRUE(LWInfoPlistHelper::lanternwayObjectForKey("QV_LW_PROVIDE_SECURE_OPEN_IN").isNull());
  EXPECT_TRUE(
      log.contains("[Lanternway:Error] (+[LWInfoPlistHelper lanternwayObjectForKey:]) Application's Info.plist "
                   "misses QV_LANTERNWAY"));
  EXPECT_EQ(LWInfoPlistHelper::lanternwayControlInfoPlist(), pf::Plist("text"));
}

TEST(LWInfoPlistHelper, NoSettingsAtAll) {
  lwtest::InProcessApp app;
  pf::SystemLogCapture log;
  EXPECT_TRUE(LWInfoPlistHelper::lanternwayObjectForKey("QV_LW_ACCESS_GROUP").isNull());
  EXPECT_TRUE(LWInfoPlistHelper::lanternwayControlInfoPlist().isNull());
  // A missing entry is a normal state and stays silent, unlike the entry of the wrong type above.
  EXPECT_FALSE(log.contains("Error"));
}

TEST(Directory, BackupExcludedFolderIsMadeWithItsParentsAndMarkedEachTime) {
  lwtest::InProcessApp app;
  auto manager = pf::FileManager::defaultManager();
  const std::string support = *Directory::directoryForSearchPath(pf::SearchPathDirectory::ApplicationSupport);
  // With the parent gone too, the call below can succeed only if it creates the whole path.
  manager->removeItem(support);
  std::optional<std::string> path = Directory::createBackupExcludedSubirectory(kLWAppDataDirectory);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, support + "/AppData");
  bool isDirectory = false;
  EXPECT_TRUE(manager->fileExists(*path, &isDirectory) && isDirectory);
  EXPECT_EQ(pf::resourceValue(pf::URL::fileURL(*path, true), pf::NSURLIsExcludedFromBackupKey), pf::Plist(true));
  // The mark is renewed by the next call.
  ASSERT_TRUE(pf::setResourceValue(pf::URL::fileURL(*path, true), pf::NSURLIsExcludedFromBackupKey, pf::Plist(false)));
  // The folder exists by now, which must not count as a failure: the same path comes back.
  EXPECT_EQ(Directory::createBackupExcludedSubirectory(kLWAppDataDirectory), path);
  EXPECT_EQ(pf::resourceValue(pf::URL::fileURL(*path, true), pf::NSURLIsExcludedFromBackupKey), pf::Plist(true));
  // A file in the way: no folder, no path.
  ASSERT_TRUE(manager->createFile(support + "/AppReports", nullptr));
  EXPECT_FALSE(Directory::createBackupExcludedSubirectory(kLWLegacyReportsDirectory));
}

TEST(LWDictionaryByExcludingEntries, RecursionStopsAtArraysAndTheStopFlagEndsTheWalk) {
  // The same dictionary is used twice in the input, directly under "inner" and inside the array
  // "list", so one run shows that the filter enters the first and leaves the second whole.
  const pf::PlistDictionary nested{{"secret", 1}, {"keep", 2}};
  const pf::PlistDictionary input{{"a", 1},
                                  {"secret", "x"},
                                  {"inner", nested},
                                  {"list", pf::Plist::Array{pf::Plist(nested)}},
                                  {"z", 3}};
  // Returning true drops the entry. The stop flag is left untouched, so the walk goes through to
  // the end.
  auto dropSecret = [](const std::string& key, const pf::Plist&, bool&) { return key == "secret"; };
  const struct {
    const char* name;
    bool recursive;
    pf::PlistDictionary expected;
  } cases[] = {
      {"flat", false, {{"a", 1}, {"inner", nested}, {"list", pf::Plist::Array{pf::Plist(nested)}}, {"z", 3}}},
      {"recursive",
       true,
       {{"a", 1},
        {"inner", pf::PlistDictionary{{"keep", 2}}},
        {"list", pf::Plist::Array{pf::Plist(nested)}},
        {"z", 3}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LWDictionaryByExcludingEntries(input, c.recursive, dropSecret), c.expected) << c.name;

  // Stopping and dropping are separate answers: "inner" raises the flag but returns false, so it
  // is still kept. The entries after it, "list" and "z", are left out of the result, not copied
  // unfiltered. The expected value also relies on the walk following the order in which the
  // entries were written; sorted by key, "secret" would come after "inner" and be missing.
  auto stopAtInner = [](const std::string& key, const pf::Plist&, bool& stop) {
    stop = key == "inner";
    return false;
  };
  EXPECT_EQ(LWDictionaryByExcludingEntries(input, false, stopAtInner),
            (pf::PlistDictionary{{"a", 1}, {"secret", "x"}, {"inner", nested}}));
}

}  // namespace
