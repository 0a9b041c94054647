// The door to the host: the POSIX Env against the kernel and Python as
// peers, and the fault-injecting Env's faults and crash points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/host/Env.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/CrashPoints.h"

namespace {

namespace fs = std::filesystem;
using pf::ByteView;
using pf::Env;
using pf::EnvCall;

ByteView text(std::string_view s) { return ByteView(s); }

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned modeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Exit status of Python trying the lock without waiting: 0 when it got it.
int pythonTriesLock(const fs::path& file, bool exclusive) {
  std::string command = std::string("python3 -c 'import fcntl,sys; f=open(sys.argv[1],\"a\"); fcntl.flock(f, ") +
                        (exclusive ? "fcntl.LOCK_EX" : "fcntl.LOCK_SH") + "|fcntl.LOCK_NB)' '" + file.string() +
                        "' 2>/dev/null";
  return std::system(command.c_str());
}

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = lwtest::makeTempDirectory("lw-env"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  Env& posix = Env::posix();
};

TEST_F(EnvTest, AtomicWritesCreateOwnerOnlyFilesAndKeepAReplacedFilesMode) {
  fs::path file = dir / "state";
  ASSERT_TRUE(posix.writeFileAtomically(file, text("one")));
  EXPECT_EQ("one", contents(file));
  EXPECT_EQ(0600u, modeOf(file));

  fs::permissions(file, fs::perms(0664));  // beyond what the umask lets open() give
  ASSERT_TRUE(posix.writeFileAtomically(file, text("two")));
  EXPECT_EQ("two", contents(file));
  EXPECT_EQ(0664u, modeOf(file));

  pf::AtomicWriteOptions shared;
  shared.newFileMode = 0644;
  ASSERT_TRUE(posix.writeFileAtomically(dir / "resource", text("r"), shared));
  EXPECT_EQ(0644u, modeOf(dir / "resource"));
  EXPECT_EQ((std::vector<std::string>{"resource", "state"}), namesIn(dir));  // no temporary left
}

// The order that makes the write survive a crash: the data is synced before
// the rename publishes it, and the folder after, so the rename is durable.
TEST_F(EnvTest, AtomicWriteSyncsTheDataBeforeTheRenameAndTheFolderAfter) {
  pf::FaultInjectingEnv env;
  ASSERT_TRUE(env.writeFileAtomically(dir / "state", text("data")));
  std::string calls;  // "open write chmod sync close rename open sync close"
  for (const auto& line : env.journal()) {
    std::istringstream words(line);
    std::string step, call;
    words >> step >> call;
    calls += (calls.empty() ? "" : " ") + call;
  }
  EXPECT_NE(std::string::npos, calls.find("write chmod sync close rename open sync close")) << calls;
  EXPECT_NE(std::string::npos, env.journal().back().find("close " + dir.string()));  // the folder's descriptor
}

TEST_F(EnvTest, ACrashAtAnyStepOfAnAtomicWriteLeavesTheOldOrTheNewContents) {
  fs::path file = dir / "state";
  const std::string before(10000, 'o'), after(20000, 'n');
  int replaced = 0;
  lwtest::forEachCrashPoint(
      [&] {
        for (const auto& name : namesIn(dir)) fs::remove(dir / name);
        ASSERT_TRUE(posix.writeFileAtomically(file, text(before)));
      },
      [&] { (void)Env::current().writeFileAtomically(file, text(after)); },
      [&](const lwtest::CrashPoint& crash) {
        std::string now = contents(file);
        EXPECT_TRUE(now == before || now == after) << "after " << crash.lastCall << ": " << now.size() << " bytes";
        replaced += now == after;
      });
  EXPECT_GE(replaced, 1);
}

TEST_F(EnvTest, ATornWriteNeverReachesTheTarget) {
  fs::path file = dir / "state";
  ASSERT_TRUE(posix.writeFileAtomically(file, text("old contents")));
  pf::FaultInjectingEnv env;
  env.tearWrite(1, 4);
  pf::Status s = env.writeFileAtomically(file, text("new contents"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(env.stopped());
  EXPECT_EQ("old contents", contents(file));
  // What the crash left: the temporary, holding the first four bytes, under
  // a name no reader looks for.
  auto names = namesIn(dir);
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ(".state.", names[0].substr(0, 7));
  EXPECT_EQ(".tmp", fs::path(names[0]).extension());
  EXPECT_EQ("new ", contents(dir / names[0]));
  // ...which is told apart from the names of other files beside the target.
  EXPECT_TRUE(pf::isAtomicWriteTemporary(names[0], "state"));
  for (const char* other : {"state", ".state.tmp", ".states.AbCdEfGhIj.tmp", ".state.AbCdEfGhIj.tmp.x",
                            "state.AbCdEfGhIj.tmp", ".state.AbCdEfGhI.tmp", ".state.AbCdEfGhIjK.tmp"})
    EXPECT_FALSE(pf::isAtomicWriteTemporary(other, "state")) << other;
  EXPECT_FALSE(pf::isAtomicWriteTemporary(names[0], "stat"));
}

TEST_F(EnvTest, AFailedStepFailsTheWriteLeavesTheTargetAndCleansUp) {
  fs::path file = dir / "state";
  struct Case {
    EnvCall call;
    int error;
  } cases[] = {{EnvCall::Stat, EACCES}, {EnvCall::Open, EMFILE}, {EnvCall::Write, ENOSPC}, {EnvCall::SetMode, EPERM},
               {EnvCall::Sync, EIO},    {EnvCall::Close, EIO},   {EnvCall::Rename, EXDEV}};
  for (const auto& c : cases) {
    ASSERT_TRUE(posix.writeFileAtomically(file, text("old")));
    pf::FaultInjectingEnv env;
    env.failCall(c.call, 1, c.error);
    pf::Status s = env.writeFileAtomically(file, text("new"));
    ASSERT_FALSE(s) << pf::envCallName(c.call);
    EXPECT_EQ(c.error, s.error().systemError) << pf::envCallName(c.call);
    EXPECT_EQ("old", contents(file)) << pf::envCallName(c.call);
    EXPECT_EQ(std::vector<std::string>{"state"}, namesIn(dir)) << pf::envCallName(c.call);
  }
  // The nth call of a kind, not the first.
  pf::FaultInjectingEnv env;
  env.failCall(EnvCall::Sync, 2, EIO);  // the folder's sync, after the rename
  pf::Status s = env.writeFileAtomically(file, text("new"));
  EXPECT_FALSE(s);
  EXPECT_EQ("new", contents(file));  // published, but not known to be durable: reported
}

TEST_F(EnvTest, AfterTheStopEveryCallFailsAndNothingReachesTheDisk) {
  pf::FaultInjectingEnv env;
  auto fd = env.open(dir / "f", O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(fd);
  env.stopAfter(0);
  EXPECT_TRUE(env.stopped());
  int before = env.steps();
  EXPECT_FALSE(env.writeAt(*fd, text("lost"), 0));
  EXPECT_FALSE(env.makeDirectory(dir / "d"));
  EXPECT_FALSE(env.stat(dir));
  EXPECT_FALSE(env.lock(dir / "lock", pf::LockMode::Exclusive));
  EXPECT_FALSE(env.close(*fd));  // fails, but the descriptor is released
  EXPECT_EQ(before + 5, env.steps());
  EXPECT_EQ(-1, ::fcntl(*fd, F_GETFD));
  EXPECT_EQ(0u, fs::file_size(dir / "f"));
  EXPECT_FALSE(fs::exists(dir / "d"));
  EXPECT_FALSE(fs::exists(dir / "lock"));
  env.reset();
  EXPECT_TRUE(env.stat(dir));
}

TEST_F(EnvTest, LocksExcludeOtherProcessesUntilReleased) {
  fs::path lockFile = dir / "domain.lock";
  {
    auto exclusive = posix.lock(lockFile, pf::LockMode::Exclusive);
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(0600u, modeOf(lockFile));
    EXPECT_NE(0, pythonTriesLock(lockFile, false));
  }
  EXPECT_EQ(0, pythonTriesLock(lockFile, true));  // released with the object
  {
    auto shared = posix.lock(lockFile, pf::LockMode::Shared);
    ASSERT_TRUE(shared);
    EXPECT_EQ(0, pythonTriesLock(lockFile, false));
    EXPECT_NE(0, pythonTriesLock(lockFile, true));
  }
  {
    // On the file a descriptor holds, which may be closed meanwhile.
    auto fd = posix.open(lockFile, O_RDONLY);
    ASSERT_TRUE(fd);
    auto held = posix.lockOpenFile(*fd, pf::LockMode::Exclusive);
    ASSERT_TRUE(posix.close(*fd));
    ASSERT_TRUE(held);
    EXPECT_NE(0, pythonTriesLock(lockFile, false));
  }
  EXPECT_EQ(0, pythonTriesLock(lockFile, true));
  pf::FaultInjectingEnv env;
  env.refuseLocks();
  auto refused = env.lock(lockFile, pf::LockMode::Exclusive);
  ASSERT_FALSE(refused);
  EXPECT_EQ(EWOULDBLOCK, refused.error().systemError);
  env.refuseLocks(false);
  EXPECT_TRUE(env.lock(lockFile, pf::LockMode::Exclusive));
}

// A try takes a free lock and refuses a taken one at once; a lock for the
// next program too stays open across an exec (a shell's descriptors name
// it), one for this program does not.
TEST_F(EnvTest, ATryLockNeverWaitsAndOnlyItsExecScopeReachesTheNextProgram) {
  const fs::path lockFile = dir / "run.lock";
  auto inherited = [&] {
    const std::string command = "sh -c 'for f in /proc/self/fd/*; do readlink \"$f\"; done' | grep -qxF '" +
                                fs::canonical(lockFile).string() + "'";
    return std::system(command.c_str()) == 0;
  };
  for (const pf::LockScope scope : {pf::LockScope::ThisProgram, pf::LockScope::AcrossExec}) {
    auto held = posix.tryLock(lockFile, pf::LockMode::Exclusive, scope);
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(0600u, modeOf(lockFile));
    EXPECT_NE(0, pythonTriesLock(lockFile, false));
    for (const pf::LockMode mode : {pf::LockMode::Shared, pf::LockMode::Exclusive}) {
      auto again = posix.tryLock(lockFile, mode, pf::LockScope::ThisProgram);
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
    }
    EXPECT_EQ(inherited(), scope == pf::LockScope::AcrossExec);
  }
  EXPECT_EQ(0, pythonTriesLock(lockFile, true));  // released with the object
  {
    auto shared = posix.tryLock(lockFile, pf::LockMode::Shared, pf::LockScope::ThisProgram);
    ASSERT_TRUE(shared && *shared);
    auto other = posix.tryLock(lockFile, pf::LockMode::Shared, pf::LockScope::ThisProgram);
    EXPECT_TRUE(other && *other);
  }
  pf::FaultInjectingEnv env;
  env.refuseLocks(true, EIO);
  auto refused = env.tryLock(lockFile, pf::LockMode::Exclusive, pf::LockScope::ThisProgram);
  ASSERT_FALSE(refused);
  EXPECT_EQ(EIO, refused.error().systemError);
}

// A lock on a file the caller opened itself: without waiting it fails at
// once while another holder has it, and it lasts until the descriptor closes.
TEST_F(EnvTest, ADescriptorLockWithoutWaitingFailsAtOnceWhileAnotherHolds) {
  const fs::path lockFile = dir / "mark";
  auto fd = posix.open(lockFile, O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd);
  {
    auto other = posix.lock(lockFile, pf::LockMode::Exclusive);
    ASSERT_TRUE(other);
    auto busy = posix.lockOpenFile(*fd, pf::LockMode::Shared, false);
    ASSERT_FALSE(busy);
    EXPECT_EQ(EWOULDBLOCK, busy.error().systemError);
  }
  {
    auto held = posix.lockOpenFile(*fd, pf::LockMode::Exclusive, false);
    ASSERT_TRUE(held);
    EXPECT_NE(0, pythonTriesLock(lockFile, false));
    pf::FileLock closes(&posix, *fd);
  }
  EXPECT_EQ(0, pythonTriesLock(lockFile, true));  // freed with the descriptors

  pf::FaultInjectingEnv env;
  auto again = env.open(lockFile, O_RDWR, 0600);
  ASSERT_TRUE(again);
  pf::FileLock closes(&env, *again);
  env.refuseLocks();
  EXPECT_EQ(EWOULDBLOCK, env.lockOpenFile(*again, pf::LockMode::Shared, true).error().systemError);
  env.refuseLocks(false);
  auto shared = env.lockOpenFile(*again, pf::LockMode::Shared, true);
  EXPECT_TRUE(shared);
  EXPECT_EQ(0, pythonTriesLock(lockFile, false));
  EXPECT_NE(0, pythonTriesLock(lockFile, true));
}

// The lock of the file a descriptor holds is the lock's own: it excludes
// Python's flock and goes with the FileLock while the descriptor stays open;
// on a file removed meanwhile it locks that file and makes nothing.
TEST_F(EnvTest, ALockOfTheFileADescriptorHoldsGoesWithTheLock) {
  const fs::path file = dir / "held";
  auto fd = posix.open(file, O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd);
  pf::FileLock closes(&posix, *fd);
  {
    auto held = posix.lockFileOf(*fd, pf::LockMode::Exclusive);
    ASSERT_TRUE(held);
    EXPECT_NE(0, pythonTriesLock(file, false));
  }
  EXPECT_EQ(0, pythonTriesLock(file, true)) << "the descriptor kept the lock";
  {
    auto shared = posix.lockFileOf(*fd, pf::LockMode::Shared);
    ASSERT_TRUE(shared);
    EXPECT_EQ(0, pythonTriesLock(file, false));
    EXPECT_NE(0, pythonTriesLock(file, true));
  }
  ASSERT_TRUE(posix.remove(file));
  EXPECT_TRUE(posix.lockFileOf(*fd, pf::LockMode::Exclusive));
  EXPECT_EQ(std::vector<std::string>{}, posix.list(dir).value()) << "the lock made an item";
}

// What a descriptor call changes is the file opened, not what its name leads
// to by now; a new name through the descriptor never replaces an item.
TEST_F(EnvTest, DescriptorAttributeCallsAndLinksActOnTheFileOpened) {
  const fs::path file = dir / "opened", other = dir / "other";
  auto fd = posix.open(file, O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(fd);
  pf::FileLock closes(&posix, *fd);
  ASSERT_TRUE(posix.writeFileInPlace(other, pf::ByteView("other"), false));
  ASSERT_TRUE(posix.setMode(other, 0600));
  ASSERT_TRUE(posix.rename(file, dir / "moved"));
  ASSERT_TRUE(posix.makeLink(other, file));  // a link swapped in at the name
  ASSERT_TRUE(posix.setModeOf(*fd, 0640));
  ASSERT_TRUE(posix.setModificationTimeOf(*fd, 1000000000000000000));
  ASSERT_TRUE(posix.setAttributeOf(*fd, "user.test", "v"));
  EXPECT_EQ(std::optional<std::string>("v"), posix.attributeOf(*fd, "user.test").value());
  EXPECT_EQ(0600u, modeOf(other));
  EXPECT_EQ(std::optional<std::string>(), posix.attribute(other, "user.test").value());
  ASSERT_TRUE(posix.removeAttributeOf(*fd, "user.test"));
  ASSERT_TRUE(posix.removeAttributeOf(*fd, "user.test"));  // absent: fine
  EXPECT_EQ(EEXIST, posix.linkOpenFile(*fd, file).error().systemError) << "the link at the name was replaced";
  ASSERT_TRUE(posix.linkOpenFile(*fd, dir / "named"));
  const auto named = posix.stat(dir / "named").value();
  EXPECT_EQ(posix.statDescriptor(*fd)->inode, named.inode);
  EXPECT_EQ(0640u, named.mode);
  EXPECT_EQ(1000000000000000000, named.modifiedNs);
}

// Descriptors are the kernel's own: what the Env writes, the kernel reads.
TEST_F(EnvTest, DescriptorCallsActOnRealDescriptors) {
  auto fd = posix.open(dir / "f", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_TRUE(posix.writeAt(*fd, text("hello world"), 0));
  ASSERT_TRUE(posix.writeAt(*fd, text("W"), 6));
  char raw[16] = {};
  EXPECT_EQ(11, ::pread(*fd, raw, sizeof raw, 0));
  EXPECT_STREQ("hello World", raw);
  ASSERT_TRUE(posix.truncate(*fd, 5));
  EXPECT_EQ(5u, posix.statDescriptor(*fd)->size);
  std::uint8_t back[8] = {};
  EXPECT_EQ(3u, posix.readAt(*fd, back, 2).value());
  EXPECT_EQ(0u, posix.readAt(*fd, back, 5).value());
  EXPECT_TRUE(posix.sync(*fd));
  // The names a file has, as an open descriptor sees them (also through the
  // fault-injecting twin): none once the file is removed.
  pf::FaultInjectingEnv faulty;
  ASSERT_EQ(0, ::link((dir / "f").c_str(), (dir / "hard").c_str()));
  EXPECT_EQ(2u, posix.statDescriptor(*fd)->links);
  ASSERT_TRUE(posix.remove(dir / "hard"));
  EXPECT_EQ(1u, faulty.statDescriptor(*fd)->links);
  ASSERT_TRUE(posix.remove(dir / "f"));
  EXPECT_EQ(0u, posix.statDescriptor(*fd)->links);
  EXPECT_EQ(0u, faulty.statDescriptor(*fd)->links);
  ASSERT_TRUE(posix.close(*fd));
  ASSERT_TRUE(posix.writeFileInPlace(dir / "f", text("hello"), true));
  EXPECT_EQ(EEXIST, posix.open(dir / "f", O_RDWR | O_CREAT | O_EXCL).error().systemError);
  auto notFile = posix.readFile(dir);
  ASSERT_FALSE(notFile);
  EXPECT_EQ(EISDIR, notFile.error().systemError);
}

TEST_F(EnvTest, FoldersLinksAndAttributes) {
  ASSERT_TRUE(posix.makeDirectories(dir / "a" / "b" / "c"));
  ASSERT_TRUE(posix.makeDirectories(dir / "a" / "b" / "c"));  // already there
  ASSERT_TRUE(posix.writeFileInPlace(dir / "a" / "f", text("x"), true));
  EXPECT_EQ(EEXIST, posix.makeDirectories(dir / "a" / "f" / "g").error().systemError);
  ASSERT_TRUE(posix.makeLink("b", dir / "a" / "link"));
  EXPECT_EQ((std::vector<std::string>{"b", "f", "link"}), posix.list(dir / "a").value());
  EXPECT_EQ(fs::path("b"), posix.readLink(dir / "a" / "link").value());
  auto real = posix.resolve(dir);
  ASSERT_TRUE(real);
  EXPECT_EQ(*real / "a" / "b" / "c", posix.resolve(dir / "a" / "link" / "c").value());
  EXPECT_EQ(*real / "a" / "b" / "new" / "x", posix.resolveExisting(dir / "a" / "link" / "new" / "x").value());
  EXPECT_EQ(pf::FileKind::SymbolicLink, posix.stat(dir / "a" / "link", false)->kind);
  EXPECT_EQ(pf::FileKind::Directory, posix.stat(dir / "a" / "link")->kind);

  EXPECT_FALSE(posix.attribute(dir / "a" / "f", "user.pf.test").value());
  ASSERT_TRUE(posix.setAttribute(dir / "a" / "f", "user.pf.test", std::string_view("v\0w", 3)));
  EXPECT_EQ(std::string("v\0w", 3), posix.attribute(dir / "a" / "f", "user.pf.test").value());
  ASSERT_TRUE(posix.removeAttribute(dir / "a" / "f", "user.pf.test"));
  ASSERT_TRUE(posix.removeAttribute(dir / "a" / "f", "user.pf.test"));  // absent is fine
  EXPECT_EQ(ENOENT, posix.attribute(dir / "none", "user.pf.test").error().systemError);

  ASSERT_TRUE(posix.removeAll(dir / "a"));
  EXPECT_TRUE(namesIn(dir).empty());
  EXPECT_TRUE(posix.removeAll(dir / "a").error().isNotFound());
}

// A path holding NUL (a URL's "%00" made a path) would reach the kernel cut
// short at it and name another item: every call refuses it.
TEST_F(EnvTest, PathHoldingNulIsRefusedAndNamesNothingElse) {
  ASSERT_TRUE(posix.writeFileInPlace(dir / "a", text("keep"), true));
  const fs::path withNul = dir / std::string("a\0b", 3);
  EXPECT_EQ(EINVAL, posix.open(withNul, O_RDWR | O_TRUNC).error().systemError);
  EXPECT_EQ(EINVAL, posix.stat(withNul).error().systemError);
  EXPECT_EQ(EINVAL, posix.remove(withNul).error().systemError);
  EXPECT_EQ(EINVAL, posix.rename(withNul, dir / "c").error().systemError);
  EXPECT_EQ(EINVAL, posix.rename(dir / "a", withNul).error().systemError);
  EXPECT_EQ(EINVAL, posix.setMode(withNul, 0777).error().systemError);
  EXPECT_EQ(EINVAL, posix.makeLink("x", withNul).error().systemError);
  EXPECT_EQ(EINVAL, posix.setAttribute(withNul, "user.pf.test", "v").error().systemError);
  EXPECT_EQ(EINVAL, posix.list(dir / std::string("\0", 1)).error().systemError);
  EXPECT_FALSE(posix.writeFileInPlace(withNul, text("other"), false));
  EXPECT_EQ("keep", contents(dir / "a"));
  EXPECT_EQ(std::vector<std::string>{"a"}, namesIn(dir));
  EXPECT_EQ(0600u, modeOf(dir / "a"));
}

TEST_F(EnvTest, TheProcessWideEnvIsSetForAScopeAndRestored) {
  EXPECT_EQ(&Env::posix(), &Env::current());
  pf::FaultInjectingEnv outer, inner;
  {
    pf::ScopedEnv useOuter(outer);
    {
      pf::ScopedEnv useInner(inner);
      EXPECT_EQ(&inner, &Env::current());
    }
    EXPECT_EQ(&outer, &Env::current());
    EXPECT_TRUE(Env::current().exists(dir));
    EXPECT_EQ(1, outer.steps());
  }
  EXPECT_EQ(&Env::posix(), &Env::current());
}

}  // namespace
