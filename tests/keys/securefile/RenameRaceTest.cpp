// A rename never carries away a file an atomic write has just put at its
// source: the write replaces the file at its name under that file's lock,
// and the rename moves its source only while the name still leads to the
// file it locked. Whichever goes first, each name ends holding a file that
// opens, with one of the contents written.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "keys/securefile/LWSecureFileContents.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/keys/securefile/SecureFileTestSupport.h"

namespace {

class SecureFileRenameRace : public sftest::SecureFileTest {};

// The rename reaches its last step (the rename of the name) with the source
// locked; only then does an atomic write of the source begin. The write may
// not replace the source before the rename has moved it.
TEST_F(SecureFileRenameRace, AnAtomicWriteOfTheSourceWaitsForTheRenameHoldingIt) {
  const std::string f = path("f"), g = path("g");
  const pf::Bytes before = pattern(5000, 1), written = pattern(6000, 2);
  ASSERT_TRUE(writeFile(f, before));

  std::mutex mutex;
  std::condition_variable changed;
  bool writerAtTheLock = false, writerDone = false;
  std::thread::id writerId;
  int wrote = -1;
  std::thread writer;

  pf::FaultInjectingEnv env;
  const std::thread::id renamerId = std::this_thread::get_id();
  env.beforeCall(pf::EnvCall::Lock, [&](const std::string& what) {
    if (std::this_thread::get_id() == renamerId || what != f) return false;
    std::lock_guard<std::mutex> lock(mutex);
    writerAtTheLock = true;
    changed.notify_all();
    return true;
  });
  // The rename's last step names the target: a rename over a file there, a
  // link when the name is empty.
  bool started = false;
  auto lastStep = [&](const std::string&) {
    if (std::this_thread::get_id() != renamerId || std::exchange(started, true)) return false;
    writer = std::thread([&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        writerId = std::this_thread::get_id();
      }
      wrote = LWSecureFileWriteContents(f.c_str(), {}, written, LWSecureFileWriteAtomic);
      std::lock_guard<std::mutex> lock(mutex);
      writerDone = true;
      changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return writerAtTheLock || writerDone; });
    return true;
  };
  env.beforeCall(pf::EnvCall::Rename, lastStep);
  env.beforeCall(pf::EnvCall::Link, lastStep);
  int renamed = -1;
  {
    pf::ScopedEnv use(env);
    renamed = LWSecureFileRename(f.c_str(), g.c_str());
    if (writer.joinable()) writer.join();
  }
  ASSERT_TRUE(writerId != std::thread::id()) << "the rename never reached its last step";
  EXPECT_EQ(0, renamed);
  EXPECT_EQ(0, wrote);
  EXPECT_EQ(std::optional<pf::Bytes>(before), readFile(g)) << "the rename carried the new file away";
  EXPECT_EQ(std::optional<pf::Bytes>(written), readFile(f)) << "the write is lost";
}

// The same two calls on two threads, many times over, in whichever order
// they meet: every file at either name opens, whole. A rename that meets a
// new file at its source turn after turn (a write in a tight loop) may give
// up with EAGAIN, moving nothing.
TEST_F(SecureFileRenameRace, RenamesAndAtomicWritesOfOneNameOnTwoThreadsLeaveFilesThatOpen) {
  const std::string f = path("f"), g = path("g");
  ASSERT_TRUE(writeFile(f, pattern(3000, 100)));
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0}, unexpectedWrite{0};
  std::thread writer([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      if (LWSecureFileWriteContents(f.c_str(), {}, pattern(3000, i % 50), LWSecureFileWriteAtomic) != 0)
        unexpectedWrite.fetch_add(1);
      writes.fetch_add(1);
    }
  });
  int unopened = 0, unexpectedRename = 0;
  for (int round = 0; round < 300 && unopened == 0; ++round) {
    const bool forth = LWSecureFileRename(f.c_str(), g.c_str()) == 0;
    if (!forth && errno != ENOENT && errno != EAGAIN) ++unexpectedRename;
    for (const std::string& name : {f, g})
      if (pf::Env::posix().exists(name) && !readFile(name)) ++unopened;
    if (forth && LWSecureFileRename(g.c_str(), f.c_str()) != 0 && errno != ENOENT && errno != EAGAIN)
      ++unexpectedRename;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(0, unopened) << "a file at f or g no longer opens";
  EXPECT_EQ(0, unexpectedRename);
  EXPECT_EQ(0, unexpectedWrite.load());
  EXPECT_GT(writes.load(), 0);
  for (const std::string& name : {f, g}) {
    if (pf::Env::posix().exists(name)) {
      EXPECT_TRUE(readFile(name)) << name;
    }
  }
}

// A rename whose target is its source's own file moves nothing and answers
// as a plain rename does: the file it holds is not waited for again.
TEST_F(SecureFileRenameRace, ARenameOntoItsOwnFileSucceedsAndMovesNothing) {
  const std::string f = path("f");
  const pf::Bytes before = pattern(4000, 3);
  for (const std::string& target : {f, path(".") + "/f"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(writeFile(f, before));
    EXPECT_EQ(0, LWSecureFileRename(f.c_str(), target.c_str())) << errno;
    EXPECT_EQ(std::optional<pf::Bytes>(before), readFile(f));
  }
  // Another link to the file: the rename answers 0 and leaves both names,
  // the file bound to the target's name.
  const std::string h = path("h");
  ASSERT_TRUE(writeFile(f, before));
  std::filesystem::create_hard_link(f, h);
  EXPECT_EQ(0, LWSecureFileRename(f.c_str(), h.c_str())) << errno;
  EXPECT_EQ(std::optional<pf::Bytes>(before), readFile(h));
}

// Taking an empty name links the file there, then drops the old name; when
// the old name cannot be dropped, the new one goes again, so the failed call
// (a rename, or an atomic write) leaves the names as they were.
TEST_F(SecureFileRenameRace, AnOldNameThatCannotBeDroppedLeavesTheNewOneEmpty) {
  const std::string f = path("f"), g = path("g");
  const pf::Bytes before = pattern(4000, 4);
  const std::function<int()> calls[] = {
      [&] { return LWSecureFileRename(f.c_str(), g.c_str()); },
      [&] { return LWSecureFileWriteContents(g.c_str(), {}, pattern(100, 5), LWSecureFileWriteAtomic); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(writeFile(f, before));
    (void)pf::Env::posix().remove(g);
    pf::FaultInjectingEnv env;
    env.failCall(pf::EnvCall::Remove, 1, EIO);
    int result = 0;
    {
      pf::ScopedEnv use(env);
      result = calls[i]();
    }
    EXPECT_EQ(-1, result);
    EXPECT_FALSE(pf::Env::posix().exists(g)) << "the failed call left a file at the new name";
    EXPECT_EQ(std::optional<pf::Bytes>(before), readFile(f));
  }
}

// Two renames of one pair of names the other way round (f to g, g to f) on
// two threads never wait on each other: each answers, and every file left at
// either name opens, whole.
TEST_F(SecureFileRenameRace, RenamesBothWaysBetweenTwoNamesEndAndLeaveFilesThatOpen) {
  const std::string f = path("f"), g = path("g");
  const pf::Bytes first = pattern(3000, 6), second = pattern(3000, 7);
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(writeFile(f, first));
    ASSERT_TRUE(writeFile(g, second));
    int forth = -1, back = -1, forthError = 0, backError = 0;
    std::thread other([&] {
      forth = LWSecureFileRename(f.c_str(), g.c_str());
      forthError = errno;
    });
    back = LWSecureFileRename(g.c_str(), f.c_str());
    backError = errno;
    other.join();
    for (const auto& [result, error] : {std::pair{forth, forthError}, std::pair{back, backError}})
      if (result != 0) {
        EXPECT_TRUE(error == ENOENT || error == EAGAIN) << error;
      }
    int left = 0;
    for (const std::string& name : {f, g}) {
      if (!pf::Env::posix().exists(name)) continue;
      ++left;
      const auto read = readFile(name);
      EXPECT_TRUE(read == first || read == second) << name;
    }
    EXPECT_GE(left, 1);
  }
}

// A target that is no regular file is not waited for: a rename over a link
// or a FIFO replaces it, one onto a folder fails, each at once, the source
// left whole when it fails.
TEST_F(SecureFileRenameRace, ATargetThatIsNoRegularFileIsReplacedOrRefusedAtOnce) {
  const std::string f = path("f"), g = path("g"), other = path("other");
  const pf::Bytes before = pattern(2000, 8);
  ASSERT_TRUE(writeFile(other, pattern(10, 9)));
  struct Case {
    const char* kind;
    std::function<void()> make;
    bool moves;
  };
  const Case cases[] = {
      {"link to a file", [&] { std::filesystem::create_symlink(other, g); }, true},
      {"link to nothing", [&] { std::filesystem::create_symlink(path("none"), g); }, true},
      {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(g.c_str(), 0600)); }, true},
      {"folder", [&] { std::filesystem::create_directory(g); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(writeFile(f, before));
    std::filesystem::remove_all(g);
    c.make();
    EXPECT_EQ(c.moves ? 0 : -1, LWSecureFileRename(f.c_str(), g.c_str()));
    EXPECT_EQ(std::optional<pf::Bytes>(before), readFile(c.moves ? g : f));
  }
}

}  // namespace
