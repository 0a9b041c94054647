// The pasteboard snapshot (what the app copies while copy and paste are
// refused does not outlive its time in the foreground; the SDK's own items
// stay) and the retire wipe (it never follows a link out of the container).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/LWLog.h"
#include "platform/app/AppProcess.h"
#include "platform/app/FileManager.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/Keychain.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LanternwayUtil.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace pb = pf::msg::UIPasteboard;
namespace fs = std::filesystem;

// Each item holds one distinct byte, so comparing whole pasteboards shows which of them survived:
// b was there before, c was copied later, r belongs to the SDK.
const pf::PasteboardItem kBefore{{"public.utf8-plain-text", pf::Bytes{'b'}}};
const pf::PasteboardItem kCopied{{"public.utf8-plain-text", pf::Bytes{'c'}}};
const pf::PasteboardItem kSDK{{"com.quorvane.lanternway.Reports.com.example.host", pf::Bytes{'r'}}};

class SnapshotTest : public ::testing::Test {
 protected:
  SnapshotTest() {
    util::setLanternway(util_, sdk_);
    LWLog::setLogLevel(LWLogLevelDebug);
  }
  ~SnapshotTest() override { util::setLanternway(util_, nullptr); }
  pf::PasteboardItems items() { return pb::items(pf::Pasteboard::general()); }
  void put(const pf::PasteboardItems& items) { pb::setItems(pf::Pasteboard::general(), items); }

  lwtest::InProcessApp app_;
  std::shared_ptr<LanternwayUtil> util_ = LanternwayUtil::instance();
  std::shared_ptr<wrappertest::FakeSDK> sdk_ = wrappertest::FakeSDK::make();
};

// One matching type is enough, as in the row that pairs public.text with a Logs type. The name
// must stand at the start of the type, and "datatype" counts only with something after its dot,
// while "configurations" also counts bare.
TEST_F(SnapshotTest, SDKItemsAreRecognisedByTheirTypes) {
  struct Row {
    pf::PasteboardItem item;
    bool sdk;
  } rows[] = {
      {pf::PasteboardItem{{"com.quorvane.lanternway.configurations", pf::Bytes{1}}}, true},
      {pf::PasteboardItem{{"com.quorvane.lanternway.configurations.com.example.host", pf::Bytes{1}}}, true},
      {pf::PasteboardItem{{"com.quorvane.lanternway.datatype.activity", pf::Bytes{1}}}, true},
      {pf::PasteboardItem{{"public.text", pf::Bytes{1}}, {"com.quorvane.lanternway.Logs.x", pf::Bytes{1}}}, true},
      {pf::PasteboardItem{{"public.text", pf::Bytes{1}}}, false},
      {pf::PasteboardItem{{"x.com.quorvane.lanternway.Logs", pf::Bytes{1}}}, false},
      {pf::PasteboardItem{{"com.quorvane.lanternway.datatype", pf::Bytes{1}}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item.types().front());
    EXPECT_EQ(util::isLanternwayItem(util_, row.item), row.sdk);
  }
}

// Policy 0 refuses, 1 allows and 2 is secure copy. In the third row the snapshot holds b and the
// app leaves c and r: restoring drops c, puts b back and keeps r behind it. An app that left
// nothing, or only SDK items, does not get b back.
TEST_F(SnapshotTest, RestoreFollowsThePasteboardPolicy) {
  struct Row {
    const char* name;
    std::int64_t policy;
    pf::PasteboardItems atResign;
    pf::PasteboardItems expected;
  } rows[] = {
      {"allowed: nothing written", 1, {kCopied}, {kCopied}},
      {"secure copy: nothing written", 2, {kCopied}, {kCopied}},
      {"refused: the snapshot back, the SDK's items kept", 0, {kCopied, kSDK}, {kBefore, kSDK}},
      {"refused, cleared by the app: nothing written", 0, {}, {}},
      {"refused, only SDK items: nothing written", 0, {kSDK}, {kSDK}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set before the snapshot is taken, so taking and restoring both see the row's policy.
    sdk_->pasteboardPolicy = row.policy;
    put({kBefore});
    util::takeSnapshot(util_);
    put(row.atResign);
    util::restoreSnapshot(util_);
    EXPECT_EQ(items(), row.expected);
  }
}

// The change must be reported while the pasteboard is empty, for that is what drops b. Restoring
// then still removes c but has nothing to put in its place: {c, r} becomes {r}, where a kept
// snapshot would give {b, r}.
TEST_F(SnapshotTest, AnEmptiedPasteboardForgetsTheSnapshot) {
  sdk_->pasteboardPolicy = 0;
  put({kBefore});
  util::takeSnapshot(util_);
  put({});
  util::pasteboardContentChanged(util_, nullptr);
  put({kCopied, kSDK});
  util::restoreSnapshot(util_);
  EXPECT_EQ(items(), (pf::PasteboardItems{kSDK}));
}

// Undoes what the fixture's constructor set. With no object to ask for a policy, c stays as the
// app left it.
TEST_F(SnapshotTest, WithoutTheSDKObjectNothingIsTakenOrWritten) {
  util::setLanternway(util_, nullptr);
  put({kBefore});
  util::takeSnapshot(util_);
  put({kCopied});
  util::restoreSnapshot(util_);
  EXPECT_EQ(items(), (pf::PasteboardItems{kCopied}));
}

// The stream is a temporary, closed at the end of its statement, so the file is complete on disk
// when this returns.
void writeFile(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST_F(SnapshotTest, TheWipeEmptiesTheHomeFolderWithoutFollowingLinks) {
  const fs::path home = pf::homeDirectory();
  const fs::path outside = app_.deviceRoot() / "outside";
  writeFile(outside / "kept.txt");
  writeFile(home / "Documents" / "doc.txt");
  writeFile(home / "Documents" / "nested" / "deep.txt");
  writeFile(home / "Library" / "Caches" / "cache.bin");
  writeFile(pf::temporaryDirectory() / "tmp.txt");
  writeFile(home / "Other" / "other.txt");
  // One link at the top of the home folder and one inside a folder that is emptied: both places
  // must remove the link itself and leave its target alone.
  fs::create_directory_symlink(outside, home / "LinkOut");
  fs::create_directory_symlink(outside, home / "Documents" / "LinkOut");
  pf::KeychainAddRequest item;
  item.service = "svc";
  item.account = "acct";
  item.data = pf::SecretBytes(pf::Bytes{1, 2, 3});
  ASSERT_EQ(pf::secItemAdd(item), pf::errSecSuccess);
  auto defaults = pf::UserDefaults::standard();
  pf::msg::NSUserDefaults::setBool(defaults, true, "wiped");
  // Written out before the wipe, so the value has to disappear from the stored defaults as well as
  // from the object read below.
  ASSERT_TRUE(pf::msg::NSUserDefaults::synchronize(defaults));

  // Capturing starts after the setup, so the lines counted below come from the wipe alone.
  pf::SystemLogCapture log;
  util::wipeApplication(util_);

  EXPECT_TRUE(fs::exists(outside / "kept.txt"));
  EXPECT_FALSE(fs::exists(home / "Other"));
  // symlink_status looks at the link itself. A plain exists would follow it to the outside folder,
  // which is still there, and so would say nothing about the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "LinkOut")));
  // These three folders are emptied but stay as directories, unlike Other, which goes altogether.
  for (const fs::path& folder : {home / "Documents", home / "Library", pf::temporaryDirectory()}) {
    SCOPED_TRACE(folder.string());
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
  }
  pf::KeychainQuery query;
  query.service = "svc";
  EXPECT_EQ(pf::secItemCopyMatching(query, nullptr), pf::errSecItemNotFound);
  EXPECT_FALSE(pf::msg::NSUserDefaults::boolForKey(defaults, "wiped"));
  // Each class once, in order.
  std::vector<std::string> classLines;
  for (const std::string& line : log.lines())
    if (line.find("keychain items deleted") != std::string::npos) classLines.push_back(line);
  // The test stored a single item, yet a line is expected for each of the five classes: a class
  // with nothing to delete is logged too.
  EXPECT_EQ(classLines, (std::vector<std::string>{"[LanternwayWrapper:Info] genp keychain items deleted",
                                                  "[LanternwayWrapper:Info] inet keychain items deleted",
                                                  "[LanternwayWrapper:Info] cert keychain items deleted",
                                                  "[LanternwayWrapper:Info] keys keychain items deleted",
                                                  "[LanternwayWrapper:Info] idnt keychain items deleted"}));
}

TEST_F(SnapshotTest, FilesWrittenWhileTheWipeRunsAreWipedToo) {
  const fs::path documents = pf::homeDirectory() / "Documents";
  writeFile(documents / "first.txt");
  writeFile(documents / "second.txt");
  // The app's other thread writes a new file after the wipe has listed the
  // folder, as its first removal happens.
  static fs::path lateFile;
  // Static, like the path, so that the method body below can reach them without capturing
  // anything.
  static int removals;
  lateFile = documents / "late" / "written-during-the-wipe.txt";
  removals = 0;
  pf::Class* fileManagerClass = pf::FileManager::runtimeClass();
  static pf::Class* racing = pf::ClassBuilder("WipeRacingFileManager", fileManagerClass)
                                 .method(pf::msg::NSFileManager::removeItemAtPath,
                                         [](pf::Object* self, pf::Sel, const std::string& path, pf::ErrorOut error) {
                                           // Only the first removal writes the late file, and does
                                           // so before removing anything. Writing on each call
                                           // would give the wipe new work without end.
                                           if (removals++ == 0) writeFile(lateFile);
                                           // Goes to the file manager's own method, so the removal
                                           // really happens; an ordinary send to self would come
                                           // back into this body.
                                           return pf::msg::NSFileManager::removeItemAtPath.sendSuper(
                                               pf::FileManager::runtimeClass(), self, path, error);
                                         })
                                 .build();
  pf::Id manager = pf::msg::NSFileManager::defaultManager(fileManagerClass);
  // Changes the class of the shared manager object itself, so the wipe meets the override without
  // being handed another manager. The class is put back afterwards because later tests in the
  // process use the same object.
  pf::objectSetClass(manager.get(), racing);
  util::wipeApplication(util_);
  pf::objectSetClass(manager.get(), fileManagerClass);
  // The two files written up front account for two removals. A higher count shows that the
  // override was reached and that the wipe went on after them.
  EXPECT_GT(removals, 2);
  EXPECT_FALSE(fs::exists(lateFile));
  EXPECT_TRUE(fs::is_directory(documents));
  EXPECT_TRUE(fs::is_empty(documents));
}

}  // namespace
