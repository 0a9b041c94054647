// Opening a container's folders and files one component at a time from the
// container's folder: no link on the way, at the file's name or anywhere
// else, is followed, and nothing but a regular file is opened as one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/host/Env.h"
#include "platform/host/detail/HeldFolder.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;

class HeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = lwtest::makeTempDirectory("lw-held");
    container = dir / "container";
    fs::create_directories(container / "inbox");
    fs::create_directories(dir / "private");
    std::ofstream(container / "inbox" / "shared.pdf") << "shared";
    std::ofstream(dir / "private" / "secret.db") << "secret";
    fs::create_directory_symlink(dir / "private", container / "linked");
    fs::create_symlink(dir / "private" / "secret.db", container / "inbox" / "planted.pdf");
    ASSERT_EQ(0, ::mkfifo((container / "inbox" / "pipe.pdf").c_str(), 0600));
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string read(int fd) {
    auto bytes = pf::readOpenFile(pf::Env::posix(), fd);
    (void)pf::Env::posix().close(fd);
    return bytes ? bytes->toString() : bytes.error().description();
  }

  fs::path dir, container;
};

TEST_F(HeldFolderTest, AFileIsOpenedFromTheContainerFollowingNoLink) {
  pf::Env& env = pf::Env::posix();
  const struct {
    fs::path file;
    const char* answer;  // the contents, or the failure's description
  } cases[] = {
      {"inbox/shared.pdf", "shared"},
      {container / "inbox" / "shared.pdf", "shared"},
      {"inbox/../inbox/shared.pdf", "shared"},
      {"linked/secret.db", "IOError: open: Not a directory"},  // O_NOFOLLOW with O_DIRECTORY
      {"inbox/planted.pdf", "Corruption: not a regular file"},
      {"inbox/pipe.pdf", "Corruption: not a regular file"},  // and no wait for a writer
      {"inbox", "Corruption: not a regular file"},
      {"inbox/missing.pdf", "IOError: open: No such file or directory"},
      {dir / "private" / "secret.db", "IOError: open: Invalid cross-device link"},
      {"../private/secret.db", "IOError: open: Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    auto fd = pf::openRegularFileInContainer(env, container, c.file);
    EXPECT_EQ(c.answer, fd ? read(*fd) : fd.error().description()) << c.file;
  }

  auto folder = pf::HeldFolder::inContainer(env, container, container / "inbox" / "made" / "deeper", true, 0700);
  ASSERT_TRUE(folder) << folder.error().description();
  EXPECT_TRUE(fs::is_directory(container / "inbox" / "made" / "deeper"));
  auto linked = pf::HeldFolder::inContainer(env, container, "linked/made", true);
  ASSERT_FALSE(linked);
  EXPECT_EQ(ENOTDIR, linked.error().systemError);
  EXPECT_FALSE(fs::exists(dir / "private" / "made"));
}

}  // namespace
