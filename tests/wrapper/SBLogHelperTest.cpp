// Standard-error capture: descriptor 2 goes to "sandbox <time>.log" (0600)
// in the SDK's log folder and comes back as it was, a pipe included.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "base/LWLogHelper.h"
#include "engine/logging/LWLogFile.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/InProcessApp.h"
#include "wrapper/SBLogHelper.h"

namespace {

// Descriptor 2 as a pipe for the test's lifetime; the test's own stderr
// comes back at the end.
class StandardErrorPipe {
 public:
  StandardErrorPipe() {
    saved_ = ::dup(STDERR_FILENO);
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    ::dup2(fds_[1], STDERR_FILENO);
  }
  ~StandardErrorPipe() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string read() {
    char buffer[256];
    const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

void writeLine(const char* text) { ASSERT_GT(::write(STDERR_FILENO, text, std::strlen(text)), 0); }

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SBLogHelper, CapturesIntoTheLogFolderAndGivesThePipeBack) {
  StandardErrorPipe pipe;
  lwtest::InProcessApp app;
  pf::SystemLogCapture log;
  SBLogHelper::load();
  ASSERT_TRUE(SBLogHelper::isLogInterceptionStarted());
  const std::string file = *SBLogHelper::currentLogPath();
  const std::filesystem::path path(file);
  EXPECT_EQ(path.parent_path().string(), *LWLogHelper::lanternwayLogsFolderPath());
  EXPECT_EQ(path.filename().string().rfind("sandbox ", 0), 0u);
  EXPECT_EQ(path.extension().string(), ".log");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(SBLogHelper::filePathFromDescriptor(STDERR_FILENO), std::nullopt);

  writeLine("captured line\n");
  EXPECT_EQ(contents(file), "captured line\n");
  EXPECT_EQ(pipe.read(), "");

  SBLogHelper::startInterceptingLogs();
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Error] Attempted to replace STDERR output twice."));

  SBLogHelper::stopInterceptingLogsPreservingFile(false);
  EXPECT_FALSE(SBLogHelper::isLogInterceptionStarted());
  EXPECT_FALSE(std::filesystem::exists(path));
  writeLine("after the stop\n");
  EXPECT_EQ(pipe.read(), "after the stop\n");

  // A stop without a capture still drops the file name.
  log.clear();
  SBLogHelper::stopInterceptingLogsPreservingFile(false);
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Error] No file streams were found."));
}

TEST(SBLogHelper, AKeptFileMeansNoSecondCapture) {
  StandardErrorPipe pipe;
  lwtest::InProcessApp app;
  pf::SystemLogCapture log;
  SBLogHelper::load();
  const std::string file = *SBLogHelper::currentLogPath();
  SBLogHelper::stopInterceptingLogsPreservingFile(true);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(SBLogHelper::isLogInterceptionStarted());
  log.clear();
  if (!SBLogHelper::isLogInterceptionStarted()) SBLogHelper::startInterceptingLogs();
  EXPECT_FALSE(log.contains("Starting logs interception."));
  writeLine("not captured\n");
  EXPECT_EQ(pipe.read(), "not captured\n");
  SBLogHelper::stopInterceptingLogsPreservingFile(false);
}

// One OS process hosting app processes in turn: each one's load captures
// afresh, whatever address its app process happens to get.
TEST(SBLogHelper, EachAppProcessInTurnStartsItsOwnCapture) {
  StandardErrorPipe pipe;
  pf::SystemLogCapture log;
  for (int turn = 0; turn < 3; ++turn) {
    lwtest::InProcessApp app;
    SBLogHelper::load();
    ASSERT_TRUE(SBLogHelper::isLogInterceptionStarted()) << "app process " << turn;
    writeLine("captured\n");
    EXPECT_EQ(contents(*SBLogHelper::currentLogPath()), "captured\n");
    SBLogHelper::stopInterceptingLogsPreservingFile(false);
  }
  EXPECT_EQ(pipe.read(), "");
}

// Wherever descriptor 2 points when the app process starts, the capture
// puts its file over it and the SDK's own file stands aside meanwhile: a
// file, a pipe, /dev/null (what the platform opens on a closed one), a
// terminal, a socket (a service manager's journal), a directory and an
// event counter; the stop gives back what was there.
TEST(SBLogHelper, CapturesWhereverDescriptorTwoPoints) {
  struct Case {
    const char* what;
    std::function<int()> make;
  };
  int leader = -1;  // the terminal's other side, open while it is in use
  int peer = -1;    // a socket's other side, likewise
  auto socketOf = [&peer](int type) {
    int pair[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, type, 0, pair), 0);
    ::close(peer);
    peer = pair[1];
    return pair[0];
  };
  const Case cases[] = {
      {"a file", [] { return ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR, 0600); }},
      {"a pipe",
       [] {
         int fds[2] = {-1, -1};
         EXPECT_EQ(::pipe(fds), 0);
         ::close(fds[0]);
         return fds[1];
       }},
      {"/dev/null", [] { return ::open("/dev/null", O_RDWR); }},  // not a file: a device
      {"a terminal",
       [&leader] {
         leader = ::posix_openpt(O_RDWR | O_NOCTTY);
         EXPECT_GE(leader, 0);
         EXPECT_EQ(::grantpt(leader), 0);
         EXPECT_EQ(::unlockpt(leader), 0);
         return ::open(::ptsname(leader), O_RDWR | O_NOCTTY);  // not a file: a terminal device
       }},
      {"a datagram socket", [&socketOf] { return socketOf(SOCK_DGRAM); }},
      {"a stream socket", [&socketOf] { return socketOf(SOCK_STREAM); }},
      {"a directory", [] { return ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY); }},
      {"an event counter", [] { return ::eventfd(0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int saved = ::dup(STDERR_FILENO);
    const int replacement = c.make();
    ASSERT_GE(replacement, 0);
    ::dup2(replacement, STDERR_FILENO);
    struct stat before {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
    {
      lwtest::InProcessApp app;
      pf::SystemLogCapture log;
      SBLogHelper::load();
      EXPECT_TRUE(SBLogHelper::isLogInterceptionStarted());
      ASSERT_TRUE(SBLogHelper::currentLogPath());
      EXPECT_EQ(SBLogHelper::filePathFromDescriptor(STDERR_FILENO), SBLogHelper::currentLogPath());
      EXPECT_TRUE(LWLogFile::sharedInstance()->isLoggingToFileSuspended());
      EXPECT_FALSE(log.contains("[LanternwayWrapper:Error]"));
      writeLine("captured\n");
      EXPECT_EQ(contents(*SBLogHelper::currentLogPath()), "captured\n");
      SBLogHelper::stopInterceptingLogsPreservingFile(false);
      EXPECT_FALSE(LWLogFile::sharedInstance()->isLoggingToFileSuspended());
      struct stat after {};
      ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_dev, before.st_dev);
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(replacement);
  }
  ::close(leader);
  ::close(peer);
}

// A capture started again after the app closed descriptor 2: the capture
// file takes the free number and stays there, and the stop gives back what
// descriptor 2 was when the app process started.
TEST(SBLogHelper, ACaptureStartedAfterDescriptorTwoWasClosedKeepsItsFile) {
  StandardErrorPipe pipe;
  lwtest::InProcessApp app;
  pf::SystemLogCapture log;
  SBLogHelper::load();
  SBLogHelper::stopInterceptingLogsPreservingFile(false);
  ::close(STDERR_FILENO);
  SBLogHelper::startInterceptingLogs();
  EXPECT_TRUE(SBLogHelper::isLogInterceptionStarted());
  ASSERT_TRUE(SBLogHelper::currentLogPath());
  EXPECT_EQ(SBLogHelper::filePathFromDescriptor(STDERR_FILENO), SBLogHelper::currentLogPath());
  EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFD), 0) << "open and inherited, as standard error is";
  writeLine("captured\n");
  EXPECT_EQ(contents(*SBLogHelper::currentLogPath()), "captured\n");
  EXPECT_TRUE(LWLogFile::sharedInstance()->isLoggingToFileSuspended());
  SBLogHelper::stopInterceptingLogsPreservingFile(false);
  writeLine("after the stop\n");
  EXPECT_EQ(pipe.read(), "after the stop\n");
}

// A capture file that cannot be opened: the capture has not started (no
// file is left, the SDK's own file goes on) and a later start tries again.
TEST(SBLogHelper, ACaptureWhoseFileCannotBeOpenedDoesNotCountAsStarted) {
  StandardErrorPipe pipe;
  lwtest::InProcessApp app;
  pf::SystemLogCapture log;
  pf::FaultInjectingEnv hooked;
  {
    pf::ScopedEnv use(hooked);
    hooked.beforeCall(pf::EnvCall::Open, [](const std::string& what) {
      if (std::filesystem::path(what).filename().string().rfind("sandbox ", 0) != 0) return false;
      // The name turns into a folder just before the capture opens it.
      std::error_code error;
      std::filesystem::remove(what, error);
      std::filesystem::create_directory(what, error);
      return true;
    });
    SBLogHelper::load();
  }
  EXPECT_TRUE(log.contains("[LanternwayWrapper:Error] Error creating file descriptor"));
  EXPECT_FALSE(SBLogHelper::isLogInterceptionStarted());
  EXPECT_FALSE(SBLogHelper::currentLogPath());
  EXPECT_FALSE(LWLogFile::sharedInstance()->isLoggingToFileSuspended());
  writeLine("not captured\n");
  EXPECT_EQ(pipe.read(), "not captured\n");

  log.clear();
  SBLogHelper::startInterceptingLogs();
  EXPECT_FALSE(log.contains("Attempted to replace STDERR output twice."));
  EXPECT_TRUE(SBLogHelper::isLogInterceptionStarted());
  writeLine("captured\n");
  EXPECT_EQ(contents(*SBLogHelper::currentLogPath()), "captured\n");
  SBLogHelper::stopInterceptingLogsPreservingFile(false);
}

}  // namespace
