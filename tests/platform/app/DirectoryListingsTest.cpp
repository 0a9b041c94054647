// subpathsAtPath: (every item below a folder, folders before their
// contents, links listed but never followed) and the defaults' domain names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fm = pf::msg::NSFileManager;
namespace fs = std::filesystem;

TEST(DirectoryListings, SubpathsListFoldersFirstAndNeverFollowALink) {
  lwtest::InProcessApp app;
  pf::Id manager = fm::defaultManager(pf::FileManager::runtimeClass());
  const fs::path folder = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents);
  // Lies outside the listed folder and has a subfolder of its own, so a listing that followed the
  // link would show a/link/deep.
  const fs::path outside = app.deviceRoot() / "outside";
  fs::create_directories(outside / "deep");
  fs::create_directories(folder / "a" / "b");
  std::ofstream(folder / "a" / "b" / "file") << "x";
  fs::create_directory_symlink(outside, folder / "a" / "link");
  std::optional<std::vector<std::string>> listed = fm::subpathsAtPath(manager, folder.string());
  ASSERT_TRUE(listed);
  // Siblings may come in any order, so the content is compared as a sorted copy, while the order
  // of folder and content is checked in the list as it came.
  std::vector<std::string> sorted = *listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "a/b", "a/b/file", "a/link"}));
  // Gives a name's position in the unsorted list; a missing name would give the list's size.
  auto at = [&](const std::string& name) { return std::find(listed->begin(), listed->end(), name) - listed->begin(); };
  EXPECT_LT(at("a"), at("a/b"));
  EXPECT_LT(at("a/b"), at("a/b/file"));
  // A missing folder gives no list at all, which callers can tell apart from the empty list of an
  // empty folder.
  EXPECT_EQ(fm::subpathsAtPath(manager, (folder / "missing").string()), std::nullopt);
}

TEST(DirectoryListings, PersistentDomainNamesAreTheAppsPreferences) {
  lwtest::InProcessApp app;
  pf::Id defaults = pf::msg::NSUserDefaults::standardUserDefaults(pf::UserDefaults::runtimeClass());
  // Creates a second domain beside the app's own. The flag set next goes to the app's own domain,
  // com.example.host, so both names are expected.
  pf::msg::NSUserDefaults::setPersistentDomain(defaults, {{"k", 1}}, "com.example.other");
  pf::msg::NSUserDefaults::setBool(defaults, true, "flag");
  ASSERT_TRUE(pf::msg::NSUserDefaults::synchronize(defaults));
  std::vector<std::string> names = pf::msg::NSUserDefaults::persistentDomainNames(defaults);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"com.example.host", "com.example.other"}));
  // The removed domain is gone from the names at once, without another synchronize.
  pf::msg::NSUserDefaults::removePersistentDomainForName(defaults, "com.example.other");
  EXPECT_EQ(pf::msg::NSUserDefaults::persistentDomainNames(defaults), std::vector<std::string>{"com.example.host"});
}

}  // namespace
