// A file made with attributes in a group's container takes them through the
// descriptor it was opened with: a peer that swaps a link in at the name
// being written, between the open and the attributes, leads none of them to
// the app's own file the link points at.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "keys/securefile/NSFileManager+LWSecureFile.h"
#include "platform/app/FileManager.h"
#include "platform/files/FileMarks.h"
#include "platform/foundation/Date.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace files = lw::msg::NSFileManager;

constexpr const char* kExportGroup = "group.example.shared";

// Holds two folders that must stay apart: the export folder in the group container, where files
// are made, and the documents folder, where the database lives that no call may touch.
class SecureFileCreateAttributes : public sftest::SecureFileTest {
 protected:
  SecureFileCreateAttributes() {
    // The last component matters: the hook below recognises writes by "/export/" in their path, so
    // another folder name would leave the swap undone.
    group_ = app_.process().groupContainer(kExportGroup) / "export";
    docs_ = app_.process().container().documents;
    EXPECT_TRUE(pf::Env::posix().makeDirectories(group_));
    EXPECT_TRUE(pf::Env::posix().makeDirectories(docs_));
  }

  fs::path group_, docs_;
};

TEST_F(SecureFileCreateAttributes, ALinkSwappedInAfterTheOpenLeadsNoAttributeToThePrivateFile) {
  const fs::path db = docs_ / "db.sqlite";
  const pf::Date when = pf::Date::fromTimeIntervalSince1970(1000000000.0);
  // No mode asked here (0604, 0640, 0644) equals the 0660 the database is given, and the date
  // asked lies in 2001, so an attribute that followed the link would show as a change.
  const struct {
    const char* what;
    pf::PlistDictionary attributes;
  } asked[] = {
      {"permissions", {{pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0604})}}},
      {"protection", {{pf::NSFileProtectionKey, pf::Plist(pf::NSFileProtectionComplete)}}},
      {"permissions and protection",
       {{pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0604})},
        {pf::NSFileProtectionKey, pf::Plist(pf::NSFileProtectionComplete)}}},
      {"a date and permissions",
       {{pf::NSFileModificationDate, pf::Plist(when)}, {pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0640})}}},
      {"the type, permissions and the backup mark",
       {{pf::NSFileType, pf::Plist(pf::NSFileTypeRegular)},
        {pf::NSFilePosixPermissions, pf::Plist(std::int64_t{0644})},
        {pf::NSURLIsExcludedFromBackupKey, pf::Plist(true)}}},
  };
  const pf::Id manager = pf::FileManager::defaultManager();
  const pf::Id content = pf::make<pf::Data>(pattern(5000, 6));
  // The secure flag decides how much is checked: for both roads the database must be unharmed, and
  // for the secure one the file under the asked name must also be the one written.
  const struct {
    const char* name;
    bool secure;
    std::function<bool(const std::string& at, const pf::PlistDictionary&)> call;
  } roads[] = {
      {"-createSecureFileAtPath:contents:attributes:error:", true,
       [&](const std::string& at, const pf::PlistDictionary& attributes) {
         std::optional<pf::Error> error;
         return files::createSecureFileAtPath(manager, at, content, attributes, &error);
       }},
      {"-createFileAtPath:contents:attributes:", false,
       [&](const std::string& at, const pf::PlistDictionary& attributes) {
         return pf::msg::NSFileManager::createFileAtPath(manager, at, content, attributes);
       }},
  };
  for (const auto& road : roads) {
    for (const auto& a : asked) {
      SCOPED_TRACE(std::string(road.name) + " with " + a.what);
      // Two roads with five attribute sets give ten runs. Each starts from an empty export folder
      // and a rewritten database, so a link or mark from one run can't colour the next.
      ASSERT_TRUE(pf::Env::posix().removeAll(group_));
      ASSERT_TRUE(pf::Env::posix().makeDirectories(group_));
      putRaw(db.string(), pattern(8192, 4));
      ASSERT_TRUE(pf::Env::posix().setMode(db, 0660));
      // Taken after the write and the mode change, since both are part of the state that must
      // survive the call.
      const auto before = pf::Env::posix().stat(db).value();
      const std::string at = (group_ / "report.lws").string();

      // The peer: at the first write into the export folder, the name being
      // written becomes a link to the app's database.
      pf::FaultInjectingEnv env;
      bool swapped = false;
      env.beforeCall(pf::EnvCall::Write, [&](const std::string& what) {
        if (what.find("/export/") == std::string::npos) return false;
        // Removing the name doesn't end the file: the descriptor already open still refers to it,
        // so later writes go there while the name leads to the database. The hook uses the posix
        // environment directly, so its own steps don't pass through the fault-injecting one.
        EXPECT_TRUE(pf::Env::posix().remove(what));
        EXPECT_TRUE(pf::Env::posix().makeLink(db, what));
        swapped = true;
        return true;
      });
      {
        // The answer is dropped because either outcome is accepted here; what counts is what
        // reached the database.
        pf::ScopedEnv use(env);
        (void)road.call(at, a.attributes);
      }
      // Without a swap the checks below would pass while proving nothing.
      ASSERT_TRUE(swapped) << "nothing was written in the export folder";
      const auto after = pf::Env::posix().stat(db).value();
      EXPECT_EQ(before.mode, after.mode) << "the private file took the asked mode";
      EXPECT_EQ(before.modifiedNs, after.modifiedNs) << "the private file took the asked date";
      EXPECT_FALSE(pf::filemarks::protectionClass(db)) << "the private file took the asked protection";
      EXPECT_FALSE(pf::filemarks::excludedFromBackup(db));
      // The content must not pass through the link either, so the raw bytes are compared as well
      // as the attributes.
      EXPECT_EQ(pattern(8192, 4), rawBytes(db.string()));
      if (road.secure) {
        // The file made is the one written, under its name, with what was asked.
        ASSERT_TRUE(pf::Env::posix().stat(at, false).ok());
        EXPECT_EQ(pf::FileKind::Regular, pf::Env::posix().stat(at, false)->kind);
        // The content tells the two files apart: 5000 bytes of pattern 6 were asked for, while the
        // database holds 8192 raw bytes of pattern 4.
        EXPECT_EQ(pattern(5000, 6), readFile(at));
        if (const pf::Plist* mode = a.attributes.find(pf::NSFilePosixPermissions)) {
          EXPECT_EQ(static_cast<std::uint32_t>(*mode->asInt64()), pf::Env::posix().stat(at)->mode);
        }
        if (a.attributes.find(pf::NSFileProtectionKey)) {
          EXPECT_EQ(pf::NSFileProtectionComplete, pf::filemarks::protectionClass(at).value_or(""));
        }
      }
    }
  }
  // After all ten runs the database is still the only entry, so no call left a temporary or second
  // file beside the link's target.
  EXPECT_EQ(std::vector<std::string>{"db.sqlite"}, pf::Env::posix().list(docs_).value());
}

}  // namespace
