// A peer app of the same app group swaps a group folder for a link into a
// third app's container, again and again, while this app's calls act in that
// folder. Whatever the timing, no call of this app reaches the third app's
// files: each acts in the folder it checked, or fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/host/Env.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRaceHost = "com.example.host";
constexpr const char* kRaceThird = "com.example.third";
constexpr const char* kRaceGroup = "group.example";
// Exchanges of the folder and the link the peer makes per call kind (even:
// the folder ends where it started).
constexpr int kSwaps = 30000;
constexpr const char* kThirdsText = "the third app's";

class DoorRace : public ::testing::Test {
 protected:
  DoorRace() : app({.bundleIdentifier = kRaceHost, .appGroups = {kRaceGroup}, .otherApps = {{kRaceThird, {}, {}}}}) {}

  void SetUp() override {
    // The test's own set-up, outside the app's sandbox.
    fs::create_directories(box());
    fs::create_directories(third());
    std::ofstream(box() / "victim") << "inside";
    restoreThirdsFile();
    std::ofstream(third() / "third-only") << "x";
    fs::create_directory_symlink(third(), group() / "swap");
    boxFd_ = ::open(box().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(boxFd_, 0);
  }
  void TearDown() override {
    if (boxFd_ >= 0) ::close(boxFd_);
  }

  fs::path group() { return app.device().groupContainerPath(kRaceGroup); }
  fs::path box() { return group() / "box"; }
  fs::path third() { return app.device().appContainerPath(kRaceThird) / "Documents"; }
  fs::path thirdsFile() { return third() / "victim"; }

  void restoreThirdsFile() {
    std::ofstream(thirdsFile(), std::ios::trunc) << kThirdsText;
    fs::permissions(thirdsFile(), fs::perms(0644));
    ::setxattr(thirdsFile().c_str(), "user.kept", "1", 1, 0);
    ::removexattr(thirdsFile().c_str(), "user.planted");
  }
  bool thirdsFileChanged() {
    struct stat st {};
    if (::stat(thirdsFile().c_str(), &st) != 0) return true;
    char kept[4];
    std::ifstream in(thirdsFile());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text != kThirdsText || (st.st_mode & 07777) != 0644 || st.st_mtime == 0 ||
           ::getxattr(thirdsFile().c_str(), "user.kept", kept, sizeof kept) != 1 ||
           ::getxattr(thirdsFile().c_str(), "user.planted", kept, sizeof kept) >= 0;
  }
  // The items a call may have made in the box, gone again, and the victim
  // back; through the box's own descriptor, wherever the peer moved it.
  void restoreBox() {
    for (const char* name : {"made", "created", "lockfile", "planted-link"}) {
      ::unlinkat(boxFd_, name, 0);
      ::unlinkat(boxFd_, name, AT_REMOVEDIR);
    }
    const int fd = ::openat(boxFd_, "victim", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fsetxattr(fd, "user.kept", "1", 1, 0);
      ::close(fd);
    }
    fs::remove(group() / "loot");
  }

  struct Race {
    const char* what;
    std::function<pf::Status()> call;
    // An effect of the call among the third app's files, undone when found.
    std::function<bool()> reachedOutside;
  };

  // Runs the call over and over while the peer swaps; answers how often it
  // reached outside.
  int hitsWhileSwapping(const Race& race) {
    std::atomic<bool> peerDone{false};
    const std::string folder = box().string(), link = (group() / "swap").string();
    std::thread peer([&] {
      for (int i = 0; i < kSwaps; ++i) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      peerDone = true;
    });
    int hits = 0;
    while (!peerDone) {
      (void)race.call();
      if (race.reachedOutside()) ++hits;
      restoreBox();
    }
    peer.join();
    return hits;
  }

  lwtest::InProcessApp app;
  int boxFd_ = -1;
};

TEST_F(DoorRace, NoCallReachesAThirdAppThroughASwappedGroupFolder) {
  pf::Env& door = pf::Env::current();
  auto thirdsFileTouched = [&] {
    if (!thirdsFileChanged()) return false;
    restoreThirdsFile();
    return true;
  };
  auto madeInThird = [&](const char* name) {
    return [&, name] {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(third() / name, ec))) return false;
      fs::remove(third() / name, ec);
      return true;
    };
  };
  auto opened = [&](const fs::path& path, int flags) {
    auto fd = door.open(path, flags, 0644);
    return fd ? door.close(*fd) : fd.status();
  };
  const Race races[] = {
      {"remove", [&] { return door.remove(box() / "victim"); }, thirdsFileTouched},
      {"rename into the group", [&] { return door.rename(box() / "victim", group() / "loot"); }, thirdsFileTouched},
      {"makeDirectory", [&] { return door.makeDirectory(box() / "made"); }, madeInThird("made")},
      {"setMode", [&] { return door.setMode(box() / "victim", 0600); }, thirdsFileTouched},
      {"setModificationTime", [&] { return door.setModificationTime(box() / "victim", 0); }, thirdsFileTouched},
      {"setAttribute", [&] { return door.setAttribute(box() / "victim", "user.planted", "1"); }, thirdsFileTouched},
      {"removeAttribute", [&] { return door.removeAttribute(box() / "victim", "user.kept"); }, thirdsFileTouched},
      {"lock", [&] { return door.lock(box() / "lockfile", pf::LockMode::Exclusive).status(); },
       madeInThird("lockfile")},
      {"tryLock",
       [&] { return door.tryLock(box() / "lockfile", pf::LockMode::Exclusive, pf::LockScope::ThisProgram).status(); },
       madeInThird("lockfile")},
      {"makeLink", [&] { return door.makeLink("anywhere", box() / "planted-link"); }, madeInThird("planted-link")},
      {"open to truncate", [&] { return opened(box() / "victim", O_WRONLY | O_TRUNC); }, thirdsFileTouched},
      {"open to create", [&] { return opened(box() / "created", O_WRONLY | O_CREAT); }, madeInThird("created")},
      {"writeFileInPlace", [&] { return door.writeFileInPlace(box() / "victim", pf::ByteView("planted"), false); },
       thirdsFileTouched},
  };
  for (const Race& race : races) {
    EXPECT_EQ(0, hitsWhileSwapping(race)) << race.what << " reached the third app's files";
    restoreBox();
    pf::Status alone = race.call();
    EXPECT_TRUE(alone.ok()) << race.what << " without a peer: " << alone.description();
  }
  // What a listing shows is what the checked folder holds.
  int listedOutside = hitsWhileSwapping({"list", [] { return pf::Status(); },
                                         [&] {
                                           auto names = door.list(box());
                                           return names && std::count(names->begin(), names->end(), "third-only") > 0;
                                         }});
  EXPECT_EQ(0, listedOutside) << "a listing showed the third app's folder";
}

}  // namespace
