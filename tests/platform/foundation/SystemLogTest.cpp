#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/SystemLog.h"

namespace {

// Points file descriptor 2 at a pipe for the life of the object.
class StderrToPipe {
 public:
  StderrToPipe() {
    EXPECT_EQ(pipe(fds_), 0);
    saved_ = dup(2);
    dup2(fds_[1], 2);
  }
  ~StderrToPipe() { restore(); }
  std::string finish() {
    restore();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    close(fds_[0]);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    close(fds_[1]);
    saved_ = -1;
  }
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(SystemLog, WritesLinesToStandardError) {
  StderrToPipe err;
  pf::systemLog("[Lanternway:Status] hello");
  pf::systemLog("second");
  EXPECT_EQ(err.finish(), "[Lanternway:Status] hello\nsecond\n");
}

TEST(SystemLog, CaptureCollectsLinesAndKeepsStandardErrorQuiet) {
  StderrToPipe err;
  {
    pf::SystemLogCapture capture;
    pf::systemLog("captured one");
    {
      pf::SystemLogCapture inner(/*passThrough=*/true);
      pf::systemLog("captured two");
      EXPECT_EQ(inner.lines(), std::vector<std::string>{"captured two"});
    }
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"captured one", "captured two"}));
    EXPECT_TRUE(capture.contains("two"));
    EXPECT_EQ(capture.count("captured"), 2u);
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    pf::SystemLogCapture passThrough(true);
    pf::systemLog("both");
    EXPECT_EQ(passThrough.lines().size(), 1u);
  }
  EXPECT_EQ(err.finish(), "both\n");
}

TEST(SystemLog, ConcurrentLinesStayWhole) {
  StderrToPipe err;
  constexpr int kThreads = 4, kLines = 200;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) pf::systemLog(std::string(40, char('a' + t)));
      });
    }
    for (auto& th : threads) th.join();
  }
  // 800 lines of 41 bytes fit in the pipe's buffer.
  std::string out = err.finish();
  std::size_t lines = 0, pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    std::string line = out.substr(pos, nl - pos);
    ASSERT_EQ(line.size(), 40u);
    EXPECT_EQ(line, std::string(40, line[0]));
    ++lines;
    pos = nl + 1;
  }
  EXPECT_EQ(lines, std::size_t(kThreads * kLines));
}

}  // namespace
