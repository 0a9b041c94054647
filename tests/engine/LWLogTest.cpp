/*
 * Checks which log lines are written, what they look like and who hears of them. A call is first
 * held against the current level; only a line that passes is formatted, given its writer's prefix
 * and handed to the system log and the registered line sinks. Level observers are told when the
 * level changes. The level and the hooks belong to the whole process, so the fixture saves the
 * level, collects the output in its own capture, and afterwards removes the hooks and restores the
 * level.
 */
#include "base/LWLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/LWLogHooks.h"
#include "platform/foundation/SystemLog.h"

namespace {

// Taken during static initialization, before any test changes the level.
const int kLevelAtLoad = LWLog::logLevel();

// Restores the current level and collects the system log.
class LWLogTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = LWLog::logLevel(); }
  void TearDown() override {
    // Hooks go before the level is restored. The test body has ended by now, and the observers
    // refer to its local variables, so the change of level below must not reach them.
    for (auto token : tokens_) LWLogHooks::remove(token);
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(saved_);
  }
  // Sets the level and forgets the change line.
  void quietlySetLevel(int level) {
    // Only the log is kept quiet: observers already registered are still told of this change.
    pf::SystemLogCapture quiet;
    LWLog::setLogLevel(level);
    log_.clear();
  }

  pf::SystemLogCapture log_;
  // A test that adds a hook puts its token here, so that the hook is removed even when an ASSERT
  // ends the test early.
  std::vector<LWLogHooks::Token> tokens_;

 private:
  int saved_ = 0;
};

TEST(LWLogLoad, LevelIsDebugFromLibraryLoad) { EXPECT_EQ(kLevelAtLoad, LWLogLevelDebug); }

TEST_F(LWLogTest, LevelNamesAndOutOfRangeLevels) {
  const struct {
    int level;
    // Numbers outside 0 to 5 get a name as well, so a caller can print the result without checking
    // the range first.
    const char* name;
  } cases[] = {{0, "Error"},   {1, "Warning"}, {2, "Status"},  {3, "Info"},
               {4, "Verbose"}, {5, "Debug"},   {6, "Unknown"}, {-1, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(LWLog::levelName(c.level), c.name) << c.level;
}

TEST_F(LWLogTest, EachWriterHasItsPrefixInAllThreeForms) {
  quietlySetLevel(LWLogLevelDebug);
  const pf::FormatArg args[] = {pf::FormatArg(7), pf::FormatArg("x")};
  // The Message form takes its text literally, so "%d" must come out unchanged. The other two
  // forms format, one from direct arguments and one from a list.
  LWLog::lwLogAtLevelMessage(LWLogLevelWarning, "ready %d message");
  LWLog::lwLogAtLevel(LWLogLevelInfo, "(%s) value %d of %@", "-[LWKeymaster setAppKey:]", 3, std::string("obj"));
  LWLog::lwLogAtLevelArgs(LWLogLevelDebug, "list %d %@", args);
  LWLog::wrapperLogAtLevelMessage(LWLogLevelError, "wrapped");
  LWLog::wrapperLogAtLevel(LWLogLevelStatus, "wrapper %s", "fmt");
  LWLog::wrapperLogAtLevelArgs(LWLogLevelVerbose, "wrapper list %d %@", args);
  LWLog::logAtLevelMessage(LWLogLevelStatus, "host");
  LWLog::logAtLevel(LWLogLevelDebug, "host %d%%", 50);
  LWLog::logAtLevelArgs(LWLogLevelInfo, "host list %d %@", args);
  const std::vector<std::string> expected = {
      "[Lanternway:Warning] ready %d message",
      "[Lanternway:Info] (-[LWKeymaster setAppKey:]) value 3 of obj",
      "[Lanternway:Debug] list 7 x",
      "[LanternwayWrapper:Error] wrapped",
      "[LanternwayWrapper:Status] wrapper fmt",
      "[LanternwayWrapper:Verbose] wrapper list 7 x",
      "[Status] host",
      "[Debug] host 50%",
      "[Info] host list 7 x",
  };
  EXPECT_EQ(log_.lines(), expected);
}

TEST_F(LWLogTest, LinesAboveTheCurrentLevelAreDropped) {
  for (int current = LWLogLevelError; current <= LWLogLevelDebug; ++current) {
    quietlySetLevel(current);
    log_.clear();
    for (int level = LWLogLevelError; level <= LWLogLevelDebug; ++level) {
      EXPECT_EQ(LWLog::shouldLogAtLevel(level), level <= current);
      LWLog::lwLogAtLevel(level, "sdk %d", level);
      LWLog::wrapperLogAtLevelMessage(level, "wrapper");
      LWLog::logAtLevel(level, "host");
    }
    // Levels 0 to current pass, with one line from each of the three writers. At Status, which is
    // 2, that makes 3 * 3 = 9 lines. Only 3 of them contain "Lanternway:", since the wrapper's
    // prefix has "Wrapper" before the colon.
    EXPECT_EQ(log_.lines().size(), 3u * static_cast<unsigned>(current + 1)) << "current level " << current;
    EXPECT_EQ(log_.count("Lanternway:"), static_cast<unsigned>(current + 1));
  }
}

TEST_F(LWLogTest, DisabledLevelFormatsNothing) {
  quietlySetLevel(LWLogLevelStatus);
  int described = 0;
  // The argument counts how often its text is asked for. A disabled line must not ask at all, as
  // describing an object may be costly.
  auto probe = pf::FormatArg::lazyObject([&] {
    ++described;
    return std::string("probe");
  });
  const pf::FormatArg list[] = {probe};
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%@", probe);
  LWLog::wrapperLogAtLevel(LWLogLevelInfo, "%@", probe);
  LWLog::logAtLevel(LWLogLevelVerbose, "%@", probe);
  LWLog::lwLogAtLevelArgs(LWLogLevelDebug, "%@", list);
  LWLog::wrapperLogAtLevelArgs(LWLogLevelDebug, "%@", list);
  LWLog::logAtLevelArgs(LWLogLevelDebug, "%@", list);
  EXPECT_EQ(described, 0);
  EXPECT_TRUE(log_.lines().empty());

  // The counterpart at an enabled level: it shows that the probe does count, so the zero above
  // means something.
  LWLog::lwLogAtLevel(LWLogLevelStatus, "%@", probe);
  EXPECT_EQ(described, 1);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[Lanternway:Status] probe"});
}

// The change is reported as a Status line while the old level still holds. From Warning to Debug
// nothing is written, although the new level would allow it; from Status to Error the line
// appears, although the new level would drop it. Observers are called in either case, once, with
// the new level.
TEST_F(LWLogTest, LevelChangeLineIsJudgedAgainstTheOldLevel) {
  std::vector<int> observed;
  tokens_.push_back(LWLogHooks::addLevelObserver([&](int level) { observed.push_back(level); }));
  const struct {
    int from, to;
    bool lineWritten;
  } cases[] = {
      {LWLogLevelDebug, LWLogLevelStatus, true},  // the engine's set-up after load
      {LWLogLevelStatus, LWLogLevelDebug, true},
      {LWLogLevelWarning, LWLogLevelDebug, false},  // old level below Status
      {LWLogLevelError, LWLogLevelStatus, false},
      {LWLogLevelStatus, LWLogLevelError, true},
  };
  for (const auto& c : cases) {
    quietlySetLevel(c.from);
    log_.clear();
    // The quiet change to the starting level may have reached the observer too.
    observed.clear();
    LWLog::setLogLevel(c.to);
    EXPECT_EQ(LWLog::logLevel(), c.to);
    EXPECT_EQ(observed, std::vector<int>{c.to}) << c.from << "->" << c.to;
    std::vector<std::string> expected;
    if (c.lineWritten) {
      expected.push_back(std::string("[Lanternway:Status] Lanternway log level changed to ") + LWLog::levelName(c.to));
    }
    EXPECT_EQ(log_.lines(), expected) << c.from << "->" << c.to;
  }
}

TEST_F(LWLogTest, SettingTheSameLevelDoesNothing) {
  // At Info a Status line would get through, so an empty log means that no change was reported.
  quietlySetLevel(LWLogLevelInfo);
  int calls = 0;
  tokens_.push_back(LWLogHooks::addLevelObserver([&](int) { ++calls; }));
  log_.clear();
  LWLog::setLogLevel(LWLogLevelInfo);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LWLogTest, LineSinksGetEveryWrittenLineAndCanBeRemoved) {
  quietlySetLevel(LWLogLevelStatus);
  std::vector<std::string> first, second;
  // Each sink copies the line, because the view need not stay valid after the call.
  auto a = LWLogHooks::addLineSink([&](std::string_view line) { first.emplace_back(line); });
  auto b = LWLogHooks::addLineSink([&](std::string_view line) { second.emplace_back(line); });
  tokens_.push_back(a);
  tokens_.push_back(b);
  LWLog::lwLogAtLevel(LWLogLevelError, "e %d", 1);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "dropped");
  LWLog::logAtLevelMessage(LWLogLevelStatus, "host");
  // The token stays in tokens_, so TearDown removes it a second time; remove has to accept a token
  // that is already gone.
  LWLogHooks::remove(a);
  LWLog::wrapperLogAtLevelMessage(LWLogLevelWarning, "w");
  EXPECT_EQ(first, (std::vector<std::string>{"[Lanternway:Error] e 1", "[Status] host"}));
  EXPECT_EQ(second,
            (std::vector<std::string>{"[Lanternway:Error] e 1", "[Status] host", "[LanternwayWrapper:Warning] w"}));
}

TEST_F(LWLogTest, RedactionRevealsNothingOfTheBytes) {
  std::vector<std::uint8_t> key(32);
  // The bytes run from A to Z and then from A to F, so the search below rules out every capital
  // letter in the redacted text.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>('A' + i % 26);
  const std::uint8_t four[] = {1, 2, 3, 4};
  const std::uint8_t five[] = {'a', 'b', 'c', 'd', 'e'};
  std::vector<std::uint8_t> big(4096, 0x42);

  EXPECT_EQ(LWLog::redactBytes(pf::ByteView()), "");
  // Up to four bytes give an empty string, the same as no bytes; from five on there is a fixed
  // text.
  EXPECT_EQ(LWLog::redactBytes(pf::ByteView(four, 4)), "");
  const std::string forKey = LWLog::redactBytes(pf::ByteView(key));
  EXPECT_FALSE(forKey.empty());
  // The same text whatever the bytes and their length: nothing is derived from them.
  EXPECT_EQ(LWLog::redactBytes(pf::ByteView(five, 5)), forKey);
  EXPECT_EQ(LWLog::redactBytes(pf::ByteView(big)), forKey);
  for (std::uint8_t b : key) EXPECT_EQ(forKey.find(static_cast<char>(b)), std::string::npos) << char(b);
  // The key is 32 bytes long, and its length must not show either.
  EXPECT_EQ(forKey.find("32"), std::string::npos);
}

}  // namespace
