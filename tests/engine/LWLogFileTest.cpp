/*
 * Drives the file log through ordinary log lines and reads the result back from disk. The fixture
 * gives each test a new in-process app and a virtual clock; the helpers then list the log folder
 * or match its text against a shape, since dates and times vary. File logging is switched through
 * static calls, so each test that enables it disables it again at its end. Rotation is also called
 * directly, on files with chosen sizes and creation dates, and an export is decoded by a separate
 * Python process.
 */
#include "engine/logging/LWLogFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>

#include "base/LWLog.h"
#include "base/LWLogHelper.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/FileMarks.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so a missing file shows up as a failed comparison.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because a directory iterator promises no order, so expected lists must be sorted by name
// too. A missing folder gives an empty list instead of an exception.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether TEXT has SHAPE: '#' is one digit, '+' one or two digits, any other
// character itself.
bool shaped(std::string_view text, std::string_view shape) {
  // The whole text has to match: when the shape is used up, no text may be left.
  if (shape.empty()) return text.empty();
  const bool digit = !text.empty() && text[0] >= '0' && text[0] <= '9';
  if (shape[0] == '#') return digit && shaped(text.substr(1), shape.substr(1));
  if (shape[0] == '+') {
    if (!digit) return false;
    const bool twoDigits = text.size() > 1 && text[1] >= '0' && text[1] <= '9';
    // Tries one digit first and then two, because only the rest of the shape can tell which is
    // right. For "12:" against "+:", one digit leaves "2:", which fails against ":", and two
    // digits leave ":", which matches.
    return shaped(text.substr(1), shape.substr(1)) || (twoDigits && shaped(text.substr(2), shape.substr(1)));
  }
  return !text.empty() && text[0] == shape[0] && shaped(text.substr(1), shape.substr(1));
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is switched by a static call, so TearDown has to put the real one back for the
    // tests that follow.
    pf::Clock::useVirtual();
    LWLog::setLogLevel(LWLogLevelDebug);
  }
  void TearDown() override { pf::Clock::useReal(); }

  fs::path folder() { return fs::path(*LWLogHelper::lanternwayLogsFolderPath()); }
  fs::path currentFile() { return folder() / LWLogFile::sharedInstance()->currentLogFileName(); }

  // A file of SIZE bytes made DAYS after a fixed date.
  void makeFile(const std::string& name, std::uint64_t size, int days) {
    fs::create_directories(folder());
    const fs::path path = folder() / name;
    // resize_file needs an existing file, so one byte is written first; the temporary stream
    // closes at the end of the statement, before the size is set.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, size);
    // The date is what makes a file older or newer for the rotation: day 1 is 24 * 19001 = 456024
    // hours after the clock's epoch. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    ASSERT_TRUE(pf::filemarks::setCreationDate(
        path, pf::filemarks::Clock::time_point(std::chrono::hours(24 * (19000 + days)))));
  }

  // Turns the completion callback into a return value. The callback holds the promise by
  // reference, which works because get() blocks until the value is set, before the promise goes
  // out of scope.
  std::optional<pf::Bytes> exportNow() {
    std::promise<std::optional<pf::Bytes>> done;
    LWLogFile::sharedInstance()->exportLogsWithCompletion(
        [&](std::optional<pf::Bytes> data) { done.set_value(std::move(data)); });
    return done.get_future().get();
  }

  lwtest::InProcessApp app_;
};

TEST_F(LogFileTest, FirstLineMakesFolderAndTimedFileAndADeletedFileIsMadeAgain) {
  pf::SystemLogCapture capture;
  LWLogFile::enableLoggingToFile();
  EXPECT_TRUE(capture.contains("[Lanternway:Status] Logging to file is enabled."));
  // Enabling alone puts nothing on disk, and its own status line goes only to the system log. The
  // folder comes with the first line after it.
  EXPECT_FALSE(fs::exists(folder()));

  LWLog::lwLogAtLevel(LWLogLevelStatus, "first %@", "line");
  const std::string name = LWLogFile::sharedInstance()->currentLogFileName();
  EXPECT_TRUE(shaped(name, "lanternway ####-##-## +.##.##.###.log")) << name;
  ASSERT_EQ(std::vector<std::string>{name}, namesIn(folder()));
  EXPECT_TRUE(pf::filemarks::excludedFromBackup(folder()));
  EXPECT_EQ(pf::kFileProtectionCompleteUntilFirstUserAuthentication, pf::filemarks::protectionClass(currentFile()));
  const std::string fileLine = "####-##-## +:##:##.### " +
                               std::to_string(pf::AppProcess::require().processIdentifier()) +
                               " [Lanternway:Status] first line\n";
  EXPECT_TRUE(shaped(contentsOf(currentFile()), fileLine)) << contentsOf(currentFile());

  // The file is removed behind the logger's back. The next line must notice this and make the file
  // anew under the same name; writing on to the old descriptor would lose the line.
  fs::remove(currentFile());
  LWLog::lwLogAtLevel(LWLogLevelStatus, "second");
  ASSERT_TRUE(fs::exists(currentFile()));
  EXPECT_NE(std::string::npos, contentsOf(currentFile()).find("[Lanternway:Status] second\n"));
  EXPECT_EQ(std::string::npos, contentsOf(currentFile()).find("first line"));

  // Deleting removes the folder; the next line makes both again.
  LWLogFile::sharedInstance()->deleteLogFiles();
  EXPECT_FALSE(fs::exists(folder()));
  LWLog::lwLogAtLevel(LWLogLevelStatus, "third");
  EXPECT_EQ(std::vector<std::string>{name}, namesIn(folder()));
  LWLogFile::disableLoggingToFile();
  EXPECT_TRUE(capture.contains("[Lanternway:Status] Logging to file is disabled."));
}

TEST_F(LogFileTest, SuspensionStopsFileLinesButNotTheSystemLog) {
  LWLogFile::enableLoggingToFile();
  LWLog::lwLogAtLevel(LWLogLevelStatus, "before");
  LWLogFile::sharedInstance()->setLoggingToFileSuspended(true);
  pf::SystemLogCapture capture;
  LWLog::lwLogAtLevel(LWLogLevelStatus, "while suspended");
  EXPECT_TRUE(capture.contains("[Lanternway:Status] while suspended"));
  // Lines sent during the suspension are dropped, not held back: resuming doesn't bring them into
  // the file.
  LWLogFile::sharedInstance()->setLoggingToFileSuspended(false);
  LWLog::lwLogAtLevel(LWLogLevelStatus, "after");
  const std::string text = contentsOf(currentFile());
  EXPECT_NE(std::string::npos, text.find("before"));
  EXPECT_EQ(std::string::npos, text.find("while suspended"));
  EXPECT_NE(std::string::npos, text.find("after"));
  LWLogFile::disableLoggingToFile();
}

// The position in filesOldestFirst sets the creation day. The names in remaining must be sorted,
// as namesIn sorts what it finds. A null logged means that the rotation must write no line at all.
struct RotationCase {
  const char* name;
  std::vector<std::pair<std::string, std::uint64_t>> filesOldestFirst;
  std::vector<std::string> remaining;
  bool oldestImmutable = false;
  const char* logged = nullptr;
};

TEST_F(LogFileTest, RotationRemovesOldestFilesUntilTheFolderFitsAndKeepsTheNewest) {
  // Sizes are built from the limit so that the cases sit right at its edge. In the first, the sum
  // is one byte over, and dropping c.log is enough. In the second, the sum is 2 MiB over: without
  // c.log it is still 1 MiB over, and without a.log it is exactly at the limit, which counts as
  // fitting. The names are not in order of age, so a removal by name would fail.
  const std::uint64_t half = LWLogFolderMaxSize / 2;
  const RotationCase cases[] = {
      {"over the limit in three files",
       {{"c.log", half}, {"a.log", half / 2}, {"b.log", half / 2 + 1}},
       {"a.log", "b.log"}},
      {"two removals needed", {{"c.log", kMiB}, {"a.log", kMiB}, {"b.log", 2 * half}}, {"b.log"}},
      {"one file over the limit", {{"a.log", 30 * kMiB}}, {"a.log"}},
      {"exactly at the limit", {{"c.log", half}, {"a.log", half}}, {"a.log", "c.log"}},
      {"a removal that fails",
       {{"c.log", half}, {"a.log", half}, {"b.log", 1}},
       {"a.log", "b.log", "c.log"},
       true,
       "[Lanternway:Error]: Failed to remove file file://"},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder());
    int day = 0;
    for (const auto& [name, size] : c.filesOldestFirst) makeFile(name, size, day++);
    if (c.oldestImmutable) {
      // The mark makes the removal fail. a.log could still be removed but is expected to stay, so
      // a failure ends the rotation instead of moving on to the next oldest file.
      ASSERT_TRUE(pf::filemarks::setImmutable(folder() / c.filesOldestFirst.front().first, true));
    }
    pf::SystemLogCapture capture;
    LWLogHelper::rotateLogFiles();
    EXPECT_EQ(c.remaining, namesIn(folder()));
    if (c.logged) {
      EXPECT_TRUE(capture.contains(c.logged));
      EXPECT_TRUE(capture.contains(". Delta is 1. Error "));
      // Without this the folder could not be cleared afterwards.
      ASSERT_TRUE(pf::filemarks::setImmutable(folder() / c.filesOldestFirst.front().first, false));
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST_F(LogFileTest, ALineIntoAFullFolderRotatesAndMeasuresAgain) {
  // This file fills the folder exactly to the limit, so the first line takes it over and the
  // second line triggers the rotation. The old file goes because its creation date is the
  // earliest.
  makeFile("sandbox old.log", LWLogFolderMaxSize, 0);
  LWLogFile::enableLoggingToFile();
  LWLog::lwLogAtLevel(LWLogLevelStatus, "opens the file");
  LWLog::lwLogAtLevel(LWLogLevelStatus, "measures and rotates");
  EXPECT_EQ(std::vector<std::string>{LWLogFile::sharedInstance()->currentLogFileName()}, namesIn(folder()));
  EXPECT_EQ(0, LWLogFile::sharedInstance()->currentLogsFolderSize());
  LWLogFile::disableLoggingToFile();
}

// A line torn by a crash or a failed write is ended before the next line,
// which goes out whole in one write: no line joins another.
TEST_F(LogFileTest, TornLastLineIsEndedBeforeTheNextLine) {
  LWLogFile::enableLoggingToFile();
  const std::string pid = std::to_string(pf::AppProcess::require().processIdentifier());
  const std::string shape = "####-##-## +:##:##.### " + pid + " [Lanternway:Status] ";

  // Left by an earlier run that stopped inside a line.
  fs::create_directories(folder());
  // No file has been opened yet, so the logger finds this one under its own name and appends to
  // it. The fragment has 7 characters and no line end; with the added one, the next line starts at
  // offset 8.
  std::ofstream(currentFile(), std::ios::binary) << "2023-11";
  LWLog::lwLogAtLevel(LWLogLevelStatus, "after a crash");
  std::string text = contentsOf(currentFile());
  ASSERT_TRUE(text.starts_with("2023-11\n")) << text;
  EXPECT_TRUE(shaped(text.substr(8), shape + "after a crash\n")) << text;

  // A write that puts only part of its line, then fails.
  pf::FaultInjectingEnv env;
  {
    pf::ScopedEnv use(env);
    env.tearWrite(1, 10);
    LWLog::lwLogAtLevel(LWLogLevelStatus, "torn");
    env.reset();
    LWLog::lwLogAtLevel(LWLogLevelStatus, "whole again");
    LWLog::lwLogAtLevel(LWLogLevelStatus, "and on");
  }
  text = contentsOf(currentFile());
  std::vector<std::string> lines;
  // Splits the text and keeps each line end, so that sizes include it. A last piece without a line
  // end fails the test.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the file ends with a whole line: " << text;
    lines.push_back(text.substr(at, end - at + 1));
  }
  ASSERT_EQ(lines.size(), 5u) << text;
  // The 10 bytes that got through, plus the line end added ahead of the next line.
  EXPECT_EQ(lines[2].size(), 11u) << "the torn part, ended: " << lines[2];
  EXPECT_TRUE(shaped(lines[3], shape + "whole again\n")) << lines[3];
  EXPECT_TRUE(shaped(lines[4], shape + "and on\n")) << lines[4];
  LWLogFile::disableLoggingToFile();
}

TEST_F(LogFileTest, ExportIsABinaryPlistWithTheCurrentFileFirstAndDebugInfoLast) {
  EXPECT_EQ(std::nullopt, exportNow());  // file logging off

  LWLogFile::enableLoggingToFile();
  // No data and an empty list are different answers: with logging off the export gives nothing,
  // with logging on but no files it gives a valid plist with no entries.
  auto empty = exportNow();
  ASSERT_TRUE(empty);
  const fs::path out = app_.deviceRoot() / "export.plist";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(empty->data()), empty->size());
  // Reads the plist with Python's own parser, so the format isn't checked by the code that wrote
  // it. It prints name and size for each entry, and for Debug.info the text as well. A failed
  // assert ends the script with a nonzero status.
  const char* describe = R"(
import plistlib, sys
raw = open(sys.argv[1], 'rb').read()
assert raw.startswith(b'bplist00'), raw[:8]
for entry in plistlib.loads(raw):
    assert sorted(entry) == ['LanternwayLogFileData', 'LanternwayLogFilename'], entry
    print(entry['LanternwayLogFilename'], len(entry['LanternwayLogFileData']))
    if entry['LanternwayLogFilename'] == 'Debug.info':
        print(entry['LanternwayLogFileData'].decode('utf-8'), end='')
print('end')
)";
  auto run = lwtest::runPython(describe, {out.string()});
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ("end\n", run.output);  // an empty array, no Debug.info

  makeFile("sandbox 1.log", 3, 0);
  // Files in subfolders are exported too, named by their path relative to the log folder.
  fs::create_directories(folder() / "nested");
  std::ofstream(folder() / "nested" / "inner.txt") << "inner";
  LWLog::lwLogAtLevel(LWLogLevelStatus, "exported");
  // Taken before the export, so the match below also shows that the export adds nothing to the
  // file before reading it.
  const std::uint64_t currentSize = fs::file_size(currentFile());
  auto data = exportNow();
  ASSERT_TRUE(data);
  std::ofstream(out, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data->data()), data->size());
  run = lwtest::runPython(describe, {out.string()});
  ASSERT_EQ(0, run.status) << run.output;

  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 13u) << run.output;
  EXPECT_EQ(LWLogFile::sharedInstance()->currentLogFileName() + " " + std::to_string(currentSize), lines[0]);
  // Only the current file has a fixed place; the other two may come in either order.
  std::vector<std::string> others{lines[1], lines[2]};
  std::sort(others.begin(), others.end());
  EXPECT_EQ((std::vector<std::string>{"nested/inner.txt 5", "sandbox 1.log 3"}), others);
  EXPECT_EQ("Debug.info", lines[3].substr(0, 10));
  EXPECT_EQ("Version: (null)", lines[4]);
  EXPECT_EQ("BundleIdentifier: com.example.host", lines[5]);
  // Searching backwards from position 0 tests for a prefix; the values after it depend on the
  // device.
  EXPECT_EQ(0u, lines[6].rfind("Model: ", 0));
  EXPECT_EQ(0u, lines[7].rfind("Platform Version: ", 0));
  EXPECT_EQ("SDK: (null)", lines[8]);
  EXPECT_EQ("Application Configuration: (null)", lines[10]);
  EXPECT_EQ("Tunneling Configuration: (null)", lines[11]);
  EXPECT_EQ("end", lines[12]);

  // The export closed the file; the next line appends to it again.
  LWLog::lwLogAtLevel(LWLogLevelStatus, "after export");
  const std::string text = contentsOf(currentFile());
  EXPECT_NE(std::string::npos, text.find("exported"));
  EXPECT_NE(std::string::npos, text.find("after export"));
  LWLogFile::disableLoggingToFile();
}

}  // namespace
