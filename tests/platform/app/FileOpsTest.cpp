/*
 * Checks the pf::files operations on real files in a temporary folder, which SetUp makes and
 * TearDown empties and removes for each test. A test performs an operation, then reads the
 * contents, attributes or folder listing back, so that a refused call is checked for what it left
 * behind as well as for its errno. The immutable mark is the state that needs care: it outlives
 * the call that set it and blocks removal, so it has to be lifted before a file can be replaced or
 * deleted. The later tests compare two ways to one file: by its name or a link, and by its name or
 * an open descriptor.
 */
#include "platform/files/FileOps.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/host/Env.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace pf::files;

pf::Bytes bytes(const std::string& s) { return pf::Bytes::fromString(s); }

// The errno a failed call answers; 0 when it succeeded.
int errnoOf(const pf::Status& s) { return s ? 0 : s.error().systemError; }

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = lwtest::makeTempDirectory("lw-fileops"); }
  void TearDown() override {
    // Lift immutability so the folder can go.
    for (auto& e : fs::recursive_directory_iterator(dir)) (void)pf::filemarks::setImmutable(e.path(), false);
    // This overload of remove_all throws when an entry cannot be removed, so a mark left in place
    // would show as a failed test.
    fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(FileOpsTest, WriteOptions) {
  fs::path file = dir / "data.bin";
  WriteOptions plain;
  ASSERT_TRUE(writeFile(file, bytes("one"), plain));
  EXPECT_EQ(bytes("one"), readFile(file).value());

  WriteOptions exclusive;
  exclusive.withoutOverwriting = true;
  EXPECT_EQ(EEXIST, errnoOf(writeFile(file, bytes("two"), exclusive)));
  // The errno alone would not show a file that was truncated before the refusal, so the old
  // contents are read back.
  EXPECT_EQ(bytes("one"), readFile(file).value());

  WriteOptions atomic;
  atomic.atomic = true;
  atomic.protectionClass = pf::kFileProtectionComplete;
  ASSERT_TRUE(writeFile(file, bytes("three"), atomic));
  EXPECT_EQ(bytes("three"), readFile(file).value());
  EXPECT_EQ(pf::kFileProtectionComplete, attributesOfItem(file)->protectionClass.value_or(""));
  // An atomic replace keeps the marks of the file it replaces.
  atomic.protectionClass.reset();
  ASSERT_TRUE(writeFile(file, bytes("four"), atomic));
  EXPECT_EQ(pf::kFileProtectionComplete, attributesOfItem(file)->protectionClass.value_or(""));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));  // no temporary left

  WriteOptions both;
  both.atomic = both.withoutOverwriting = true;
  // The name new.bin is free here, so the refusal comes from the pair of options and not from a
  // file in the way.
  EXPECT_FALSE(writeFile(dir / "new.bin", bytes("x"), both));
  WriteOptions badClass;
  badClass.protectionClass = "NSFileProtectionSometimes";
  EXPECT_FALSE(writeFile(dir / "new.bin", bytes("x"), badClass));
  // One check serves both refused calls above: neither the conflicting options nor the unknown
  // class may leave a file, not even an empty one.
  EXPECT_FALSE(fs::exists(dir / "new.bin"));
  // A write does not make missing parent folders.
  EXPECT_FALSE(writeFile(dir / "missing" / "x.bin", bytes("x"), plain));
}

TEST_F(FileOpsTest, CreateListMoveCopyRemove) {
  AttributeChanges attrs;
  attrs.protectionClass = pf::kFileProtectionCompleteUntilFirstUserAuthentication;
  attrs.excludedFromBackup = true;
  // The flag true lets the call make the missing parent "a" as well; the next call passes false
  // and fails because "x" is not there.
  ASSERT_TRUE(createDirectory(dir / "a" / "b", true, attrs));
  EXPECT_FALSE(createDirectory(dir / "x" / "y", false, {}));
  ASSERT_TRUE(createFile(dir / "a" / "b" / "f.txt", bytes("hello"), attrs));
  bool isDir = false;
  EXPECT_TRUE(itemExists(dir / "a" / "b", &isDir));
  EXPECT_TRUE(isDir);
  // isDir still holds true from the folder, so itemExists has to write false for a file and not
  // just leave the variable alone.
  EXPECT_TRUE(itemExists(dir / "a" / "b" / "f.txt", &isDir));
  EXPECT_FALSE(isDir);
  EXPECT_FALSE(itemExists(dir / "nothing"));

  ASSERT_TRUE(copyItem(dir / "a", dir / "c"));
  // The copy goes down the whole tree and takes the marks along: the file two levels below still
  // has its backup exclusion.
  EXPECT_TRUE(attributesOfItem(dir / "c" / "b" / "f.txt")->excludedFromBackup);
  // Copying onto an existing folder is refused; the two trees are not merged.
  EXPECT_EQ(EEXIST, errnoOf(copyItem(dir / "a", dir / "c")));
  ASSERT_TRUE(moveItem(dir / "c", dir / "d"));
  EXPECT_FALSE(moveItem(dir / "c", dir / "e"));
  // The vectors compare by position, so the listing has to come sorted by name. That "x" is absent
  // also shows that the failed createDirectory left nothing behind.
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), contentsOfDirectory(dir).value());
  EXPECT_FALSE(contentsOfDirectory(dir / "nothing"));

  ASSERT_TRUE(removeItem(dir / "d"));
  EXPECT_EQ(ENOENT, errnoOf(removeItem(dir / "d")));
}

TEST_F(FileOpsTest, AttributesAndImmutability) {
  fs::path file = dir / "f";
  ASSERT_TRUE(createFile(file, bytes("12345"), {}));
  auto a = attributesOfItem(file).value();
  EXPECT_EQ(FileType::Regular, a.type);
  EXPECT_STREQ("NSFileTypeRegular", fileTypeName(a.type));
  EXPECT_EQ(5u, a.size);
  EXPECT_FALSE(a.protectionClass);
  EXPECT_FALSE(a.immutable);
  EXPECT_EQ(FileType::Directory, attributesOfItem(dir)->type);

  AttributeChanges change;
  // Whole seconds are used so that the dates can be compared for equality after a round trip
  // through the file system.
  auto created = Clock::time_point(std::chrono::seconds(1500000000));
  auto modified = Clock::time_point(std::chrono::seconds(1600000000));
  change.creationDate = created;
  change.modificationDate = modified;
  change.posixPermissions = 0600;
  // The mark travels in the same change as the dates and the mode. It has to be applied after
  // them, or the file would refuse the rest of its own change.
  change.immutable = true;
  ASSERT_TRUE(setAttributesOfItem(file, change));
  a = attributesOfItem(file).value();
  EXPECT_EQ(created, a.creationDate);
  EXPECT_EQ(modified, a.modificationDate);
  EXPECT_EQ(0600, a.posixPermissions);
  EXPECT_TRUE(a.immutable);

  // An immutable file refuses changes, writes, moves and removal until lifted.
  WriteOptions plain;
  EXPECT_EQ(EPERM, errnoOf(writeFile(file, bytes("x"), plain)));
  // The folder itself carries no mark; it cannot be removed because it holds an immutable file.
  EXPECT_FALSE(removeItem(dir));
  EXPECT_FALSE(moveItem(file, dir / "g"));
  AttributeChanges protect;
  protect.protectionClass = pf::kFileProtectionNone;
  EXPECT_FALSE(setAttributesOfItem(file, protect));
  AttributeChanges lift;
  lift.immutable = false;
  ASSERT_TRUE(setAttributesOfItem(file, lift));
  // This is the same change that was refused above, so the mark was the only thing that stood in
  // its way.
  EXPECT_TRUE(setAttributesOfItem(file, protect));
  EXPECT_TRUE(removeItem(file));
}

TEST_F(FileOpsTest, UniquePaths) {
  auto a = uniquePath(dir, "tmp-", ".dat");
  // The file must exist before the second call, so that the first name is taken when the next one
  // is chosen. The temporary stream closes at the end of the statement.
  std::ofstream(a) << "x";
  auto b = uniquePath(dir, "tmp-", ".dat");
  EXPECT_NE(a, b);
  EXPECT_EQ(dir, b.parent_path());
  // rfind with position 0 can match only at the start, so the result 0 means that the name begins
  // with the prefix.
  EXPECT_EQ(0u, b.filename().string().rfind("tmp-", 0));
  EXPECT_EQ(".dat", b.extension());
}

// A name cut to leave room for a suffix keeps whole characters and, with the
// suffix, fits in a file name; a name that fits stays as it is.
TEST_F(FileOpsTest, ANameLeavingRoomFitsWithItsSuffix) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* what;
    std::string name;
    std::size_t room;
    std::string expected;
  };
  // The limit is 255 bytes, so a room of 20 leaves 235. With 234 letters and a euro the name has
  // 237 bytes, and a cut at 235 would split the euro, so all of it goes and 234 remain. With 232
  // letters the euro ends exactly at 235 and only the "b" is dropped.
  const std::vector<Case> cases = {
      {"short", "settings.plist", 20, "settings.plist"},
      {"exactly fits", std::string(235, 'a'), 20, std::string(235, 'a')},
      {"one byte over", std::string(236, 'a'), 20, std::string(235, 'a')},
      {"cut inside a character", std::string(234, 'a') + euro, 20, std::string(234, 'a')},
      {"cut after a character", std::string(232, 'a') + euro + "b", 20, std::string(232, 'a') + euro},
      {"room beyond a name", "abc", 300, ""},
  };
  for (const Case& c : cases) {
    const std::string cut = nameLeavingRoom(c.name, c.room);
    EXPECT_EQ(c.expected, cut) << c.what;
    // The second condition is for the room of 300: even an empty name does not fit with it, and
    // empty is then the right answer.
    EXPECT_TRUE(cut.size() + c.room <= kLongestFileName || cut.empty()) << c.what;
  }
  // With the suffix, the name is one a folder takes.
  const std::string whole = std::string(230, 'x') + euro + euro + euro + euro;
  const std::size_t room = std::string(".damaged.").size() + kUniqueLetters;
  EXPECT_EQ(std::string(230, 'x') + euro, nameLeavingRoom(whole, room));
  EXPECT_TRUE(writeFile(uniquePath(dir, nameLeavingRoom(whole, room) + ".damaged."), bytes("x"), WriteOptions{}));
  // Uncut, the name has 242 + 9 = 251 bytes before the unique letters are added, which carry it
  // past 255.
  EXPECT_EQ(ENAMETOOLONG, errnoOf(writeFile(uniquePath(dir, whole + ".damaged."), bytes("x"), WriteOptions{})));
}

// The immutable mark belongs to the file: a link to it is no way around it.
// An atomic write or a created file replaces the link itself, never the file.
TEST_F(FileOpsTest, AnImmutableFileCannotBeChangedThroughALinkToIt) {
  fs::path file = dir / "target", link = dir / "link", other = dir / "other-link";
  ASSERT_TRUE(createFile(file, bytes("original"), {}));
  AttributeChanges freeze;
  freeze.immutable = true;
  ASSERT_TRUE(setAttributesOfItem(file, freeze));
  fs::create_symlink(file, link);
  fs::create_symlink(file, other);

  WriteOptions plain, atomic;
  atomic.atomic = true;
  AttributeChanges mode;
  mode.posixPermissions = 0644;
  // A plain write opens what the link points to, so the mark on the target decides.
  EXPECT_EQ(EPERM, errnoOf(writeFile(link, bytes("changed"), plain)));
  EXPECT_EQ(EPERM, errnoOf(setAttributesOfItem(link, mode)));
  EXPECT_EQ("original", readFile(file)->toString());
  // 0600 is the mode the file got from createFile with no permissions asked for; the refused
  // change to 0644 has not touched it.
  EXPECT_EQ(0600, attributesOfItem(file)->posixPermissions);
  EXPECT_TRUE(fs::is_symlink(link));

  // An atomic write puts a new file in place of the directory entry, here the link, so the mark on
  // the target does not apply.
  EXPECT_EQ(0, errnoOf(writeFile(link, bytes("replaced"), atomic)));
  EXPECT_EQ(0, errnoOf(createFile(other, bytes("created"), {})));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_FALSE(fs::is_symlink(other));
  EXPECT_EQ("replaced", readFile(link)->toString());
  EXPECT_EQ("created", readFile(other)->toString());
  EXPECT_EQ("original", readFile(file)->toString());

  // Once lifted, a write in place through a link changes the file and keeps the link.
  fs::remove(link);
  fs::create_symlink(file, link);
  AttributeChanges thaw;
  thaw.immutable = false;
  ASSERT_TRUE(setAttributesOfItem(file, thaw));
  ASSERT_TRUE(writeFile(link, bytes("changed"), plain));
  EXPECT_EQ("changed", readFile(file)->toString());
  EXPECT_TRUE(fs::is_symlink(link));
}

// The attributes set on an open file are what the same change by name gives:
// every reader (the attributes, the marks) sees one file as the other, and an
// immutable file refuses all but the lift on both roads.
TEST_F(FileOpsTest, AttributesSetOnAnOpenFileReadAsThoseSetByName) {
  const auto created = Clock::time_point(std::chrono::seconds(1500000000));
  const auto modified = Clock::time_point(std::chrono::seconds(1600000000));
  // Each entry is one change and the label that names it in a failure. The loop below applies it
  // to two fresh files, one by name and one by descriptor, and compares what attributesOfItem
  // reads from both.
  std::vector<std::pair<const char*, AttributeChanges>> changes;
  for (const char* protection :
       {pf::kFileProtectionNone, pf::kFileProtectionComplete, pf::kFileProtectionCompleteUnlessOpen,
        pf::kFileProtectionCompleteUntilFirstUserAuthentication}) {
    AttributeChanges c;
    c.protectionClass = protection;
    changes.emplace_back(protection, c);
  }
  AttributeChanges dates;
  dates.creationDate = created;
  dates.modificationDate = modified;
  changes.emplace_back("dates", dates);
  for (const bool on : {true, false}) {
    AttributeChanges backup;
    backup.excludedFromBackup = on;
    changes.emplace_back(on ? "excluded from backup" : "backed up", backup);
  }
  AttributeChanges mode;
  mode.posixPermissions = 0640;
  changes.emplace_back("permissions", mode);
  AttributeChanges all = dates;
  all.protectionClass = pf::kFileProtectionComplete;
  all.posixPermissions = 0604;
  all.excludedFromBackup = true;
  all.immutable = true;
  changes.emplace_back("everything, immutable last", all);

  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const fs::path byName = dir / "by-name", byDescriptor = dir / "by-descriptor";
    // Both files start anew for each change, so nothing carries over from the one before. An
    // immutable file has to be unmarked before it can be removed. In the first round neither file
    // exists, so these two results are dropped.
    for (const fs::path& p : {byName, byDescriptor}) {
      (void)pf::filemarks::setImmutable(p, false);
      (void)removeItem(p);
      ASSERT_TRUE(createFile(p, bytes("12345"), {}));
    }
    ASSERT_TRUE(setAttributesOfItem(byName, change));
    // A descriptor open only for reading is enough to set attributes. It is opened before the
    // change, so the same descriptor stays in use while the mark goes on and off.
    auto fd = pf::Env::current().open(byDescriptor, O_RDONLY, 0);
    ASSERT_TRUE(fd.ok());
    // A failure here is noted but does not leave the test, so the descriptor still reaches the
    // close at the end of the round.
    EXPECT_TRUE(setAttributesOfOpenFile(*fd, change));
    const Attributes a = attributesOfItem(byName).value(), b = attributesOfItem(byDescriptor).value();
    EXPECT_EQ(a.protectionClass, b.protectionClass);
    EXPECT_EQ(a.posixPermissions, b.posixPermissions);
    EXPECT_EQ(a.immutable, b.immutable);
    EXPECT_EQ(a.excludedFromBackup, b.excludedFromBackup);
    if (change.creationDate) {
      EXPECT_EQ(created, a.creationDate);
      EXPECT_EQ(created, b.creationDate);
    }
    if (change.modificationDate) {
      EXPECT_EQ(modified, a.modificationDate);
      EXPECT_EQ(modified, b.modificationDate);
    }
    if (change.immutable) {
      AttributeChanges protect;
      protect.protectionClass = pf::kFileProtectionNone;
      EXPECT_EQ(EPERM, errnoOf(setAttributesOfItem(byName, protect)));
      // The descriptor was opened before the file became immutable, and the change is refused all
      // the same: the mark is checked at the call, not just at the open.
      EXPECT_EQ(EPERM, errnoOf(setAttributesOfOpenFile(*fd, protect)));
      AttributeChanges lift;
      lift.immutable = false;
      // Only the file behind the descriptor is lifted here; the one changed by name keeps its mark
      // until TearDown.
      EXPECT_TRUE(setAttributesOfOpenFile(*fd, lift));
      EXPECT_FALSE(attributesOfItem(byDescriptor)->immutable);
    }
    (void)pf::Env::current().close(*fd);
  }
}

}  // namespace
