#include "platform/app/FileOps.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace pf::files;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = lwtest::makeTempDirectory("lw-fileops"); }
  void TearDown() override {
    // Lift immutability so the folder can go.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir)) pf::filemarks::setImmutable(e.path(), false, ec);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::error_code ec;
};

TEST_F(FileOpsTest, WriteOptions) {
  fs::path file = dir / "data.bin";
  WriteOptions plain;
  ASSERT_TRUE(writeFile(file, bytes("one"), plain, ec)) << ec.message();
  EXPECT_EQ(bytes("one"), readFile(file, ec).value());

  WriteOptions exclusive;
  exclusive.withoutOverwriting = true;
  EXPECT_FALSE(writeFile(file, bytes("two"), exclusive, ec));
  EXPECT_EQ(std::errc::file_exists, ec);
  EXPECT_EQ(bytes("one"), readFile(file, ec).value());

  WriteOptions atomic;
  atomic.atomic = true;
  atomic.protectionClass = pf::kFileProtectionComplete;
  ASSERT_TRUE(writeFile(file, bytes("three"), atomic, ec));
  EXPECT_EQ(bytes("three"), readFile(file, ec).value());
  EXPECT_EQ(pf::kFileProtectionComplete, attributesOfItem(file, ec)->protectionClass.value_or(""));
  // An atomic replace keeps the marks of the file it replaces.
  atomic.protectionClass.reset();
  ASSERT_TRUE(writeFile(file, bytes("four"), atomic, ec));
  EXPECT_EQ(pf::kFileProtectionComplete, attributesOfItem(file, ec)->protectionClass.value_or(""));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));  // no temporary left

  WriteOptions both;
  both.atomic = both.withoutOverwriting = true;
  EXPECT_FALSE(writeFile(dir / "new.bin", bytes("x"), both, ec));
  WriteOptions badClass;
  badClass.protectionClass = "NSFileProtectionSometimes";
  EXPECT_FALSE(writeFile(dir / "new.bin", bytes("x"), badClass, ec));
  EXPECT_FALSE(fs::exists(dir / "new.bin"));
  EXPECT_FALSE(writeFile(dir / "missing" / "x.bin", bytes("x"), plain, ec));
}

TEST_F(FileOpsTest, CreateListMoveCopyRemove) {
  AttributeChanges attrs;
  attrs.protectionClass = pf::kFileProtectionCompleteUntilFirstUserAuthentication;
  attrs.excludedFromBackup = true;
  ASSERT_TRUE(createDirectory(dir / "a" / "b", true, attrs, ec)) << ec.message();
  EXPECT_FALSE(createDirectory(dir / "x" / "y", false, {}, ec));
  ASSERT_TRUE(createFile(dir / "a" / "b" / "f.txt", bytes("hello"), attrs, ec));
  bool isDir = false;
  EXPECT_TRUE(itemExists(dir / "a" / "b", &isDir));
  EXPECT_TRUE(isDir);
  EXPECT_TRUE(itemExists(dir / "a" / "b" / "f.txt", &isDir));
  EXPECT_FALSE(isDir);
  EXPECT_FALSE(itemExists(dir / "nothing"));

  ASSERT_TRUE(copyItem(dir / "a", dir / "c", ec)) << ec.message();
  EXPECT_TRUE(attributesOfItem(dir / "c" / "b" / "f.txt", ec)->excludedFromBackup);
  EXPECT_FALSE(copyItem(dir / "a", dir / "c", ec));
  EXPECT_EQ(std::errc::file_exists, ec);
  ASSERT_TRUE(moveItem(dir / "c", dir / "d", ec));
  EXPECT_FALSE(moveItem(dir / "c", dir / "e", ec));
  EXPECT_EQ((std::vector<std::string>{"a", "d"}), contentsOfDirectory(dir, ec).value());
  EXPECT_FALSE(contentsOfDirectory(dir / "nothing", ec));

  ASSERT_TRUE(removeItem(dir / "d", ec));
  EXPECT_FALSE(removeItem(dir / "d", ec));
  EXPECT_EQ(std::errc::no_such_file_or_directory, ec);
}

TEST_F(FileOpsTest, AttributesAndImmutability) {
  fs::path file = dir / "f";
  ASSERT_TRUE(createFile(file, bytes("12345"), {}, ec));
  auto a = attributesOfItem(file, ec).value();
  EXPECT_EQ(FileType::Regular, a.type);
  EXPECT_STREQ("NSFileTypeRegular", fileTypeName(a.type));
  EXPECT_EQ(5u, a.size);
  EXPECT_FALSE(a.protectionClass);
  EXPECT_FALSE(a.immutable);
  EXPECT_EQ(FileType::Directory, attributesOfItem(dir, ec)->type);

  AttributeChanges change;
  auto created = Clock::time_point(std::chrono::seconds(1500000000));
  auto modified = Clock::time_point(std::chrono::seconds(1600000000));
  change.creationDate = created;
  change.modificationDate = modified;
  change.posixPermissions = 0600;
  change.immutable = true;
  ASSERT_TRUE(setAttributesOfItem(file, change, ec)) << ec.message();
  a = attributesOfItem(file, ec).value();
  EXPECT_EQ(created, a.creationDate);
  EXPECT_EQ(modified, a.modificationDate);
  EXPECT_EQ(0600, a.posixPermissions);
  EXPECT_TRUE(a.immutable);

  // An immutable file refuses changes, writes, moves and removal until lifted.
  WriteOptions plain;
  EXPECT_FALSE(writeFile(file, bytes("x"), plain, ec));
  EXPECT_EQ(std::errc::operation_not_permitted, ec);
  EXPECT_FALSE(removeItem(dir, ec));
  EXPECT_FALSE(moveItem(file, dir / "g", ec));
  AttributeChanges protect;
  protect.protectionClass = pf::kFileProtectionNone;
  EXPECT_FALSE(setAttributesOfItem(file, protect, ec));
  AttributeChanges lift;
  lift.immutable = false;
  ASSERT_TRUE(setAttributesOfItem(file, lift, ec));
  EXPECT_TRUE(setAttributesOfItem(file, protect, ec));
  EXPECT_TRUE(removeItem(file, ec));
}

TEST_F(FileOpsTest, UniquePaths) {
  auto a = uniquePath(dir, "tmp-", ".dat");
  std::ofstream(a) << "x";
  auto b = uniquePath(dir, "tmp-", ".dat");
  EXPECT_NE(a, b);
  EXPECT_EQ(dir, b.parent_path());
  EXPECT_EQ(0u, b.filename().string().rfind("tmp-", 0));
  EXPECT_EQ(".dat", b.extension());
}

}  // namespace
