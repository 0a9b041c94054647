// Lookups beneath a held folder: both the kernel's openat2 and the walk that
// stands in for it where the kernel lacks it answer alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/host/detail/Beneath.h"

namespace {

namespace fs = std::filesystem;

class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lw-beneath-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "base" / "a" / "b");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "base" / "a" / "file") << "x";
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "base" / "a" / "out");
    fs::create_directory_symlink("b", root_ / "base" / "a" / "in");
    base_ = ::open((root_ / "base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base_, 0);
  }
  void TearDown() override {
    ::close(base_);
    fs::remove_all(root_);
  }
  pf::Result<int> open(const fs::path& relative) {
    return GetParam() ? pf::openFolderBeneath(base_, relative) : pf::openFolderBeneathByWalk(base_, relative);
  }

  fs::path root_;
  int base_ = -1;
};

TEST_P(Beneath, ReachesOnlyRealFoldersBelowTheHeldOne) {
  const struct {
    const char* relative;
    int error;  // 0: reached
  } cases[] = {
      {"a", 0},
      {"a/b", 0},
      {"", 0},
      {"a/out", ELOOP},
      {"a/in", ELOOP},
      {"a/out/x", ELOOP},
      {"a/file", ENOTDIR},
      {"a/missing", ENOENT},
      {"..", EXDEV},
      {"a/../..", EXDEV},
      {"/tmp", EXDEV},
  };
  for (const auto& c : cases) {
    auto fd = open(c.relative);
    if (c.error == 0) {
      ASSERT_TRUE(fd.ok()) << c.relative << ": " << fd.error().description();
      char held[4096] = {};
      ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(*fd)).c_str(), held, sizeof held - 1), 0);
      EXPECT_EQ(fs::canonical(root_ / "base" / c.relative), fs::path(held)) << c.relative;
      ::close(*fd);
    } else {
      ASSERT_FALSE(fd.ok()) << c.relative;
      EXPECT_EQ(c.error, fd.error().systemError) << c.relative;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, Beneath, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openat2" : "Walk"; });

}  // namespace
