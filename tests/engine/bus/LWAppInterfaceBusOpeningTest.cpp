// The check-in URL's icon, the log request answered from the log files,
// and the opening-dialog watch of systems without an opening completion.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "dlp/pasteboard/LWPasteboardManager.h"
#include "engine/reports/LWAppIcon.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/objects/Data.h"
#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/engine/bus/BusTestApp.h"
#include "tests/support/PythonPeer.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::BusTestApp;
using lwtest::kBusClientBundleId;
using lwtest::kBusHostBundleId;
using lwtest::ReferenceClientApp;

// Covers three things that surround the check-in URL: the icon it may carry, the answer to a log
// request, and the watch that infers from app state changes whether the user let the URL open. The
// watch tests share a fixture that checks in under system 9.3 on virtual time and then play
// resign, activate and background transitions. A refusal shows as one "needs checkin" with the
// pending flag cleared, an opening as no event at all.
std::vector<std::string> events(BusTestApp& host) { return host.recorder().events(); }

// Binary mode keeps the bytes as they are on each platform. The result is false when the file
// cannot be opened.
bool writeBytes(const std::string& path, pf::ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// --- "appIcon" -------------------------------------------------------------

TEST(BusCheckinIcon, IconDataGoesLastAndUnescapedWhenTheAppHasOne) {
  BusTestApp host;
  // The first request runs before an icon exists, to show that the parameter is left out entirely
  // and not sent empty.
  std::optional<std::string> without = host.checkIn();
  ASSERT_TRUE(without);
  EXPECT_EQ(without->find("appIcon"), std::string::npos);
  host.visitClientApp();

  // An icon under a fixed name.
  pf::Id image = pf::Image::withPixels(3, 3, pf::Bytes(36, 0x7f));
  // The image has 3 x 3 pixels of four bytes each, which makes the 36 bytes passed in.
  pf::Id pngData = pf::UIImagePNGRepresentation(image);
  // The cast gives null if the PNG encoding returned nothing or another kind of object, and the
  // assertion stops the test before it is used.
  auto* png = dynamic_cast<pf::Data*>(pngData.get());
  ASSERT_TRUE(png);
  const std::string folder = pf::msg::NSBundle::resourcePath(pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass()));
  // The file has to lie in the main bundle's resource folder under this name for the second
  // check-in to find it.
  ASSERT_TRUE(writeBytes(folder + "/Icon.png", png->bytes()));

  std::optional<std::string> with = host.checkIn();
  ASSERT_TRUE(with);
  const std::size_t at = with->find("&appIcon=");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "&appIcon="; the value is the rest of the URL.
  const std::string value = with->substr(at + 9);
  EXPECT_EQ(value.find('&'), std::string::npos);  // the last parameter
  EXPECT_EQ(value.find('%'), std::string::npos);  // never escaped
  // Compared with what LWAppIcon returns, not with the file written above.
  EXPECT_EQ(ReferenceClientApp::fromBase64(value), *LWAppIcon::getAppIconData());
}

// --- Log request -----------------------------------------------------------

struct LoggedIn : lwtest::CheckedIn {
  // The log answer URL, once the export has come back from its queue.
  std::string requestLogs() {
    // The scheme the host answers to is "lw" followed by its bundle identifier.
    EXPECT_TRUE(host.deliver(std::string("lw") + kBusHostBundleId + ":///logs?hasKeys=yes").taken);
    std::vector<pf::URLDelivery> urls;
    // The export finishes on another queue, so the main loop runs until a URL turns up. URLs are
    // gathered across the polls, so what an earlier poll took is not lost.
    pf::runMainLoopUntil([&] {
      auto more = host.takeURLs(kBusClientBundleId);
      urls.insert(urls.end(), more.begin(), more.end());
      return !urls.empty();
    });
    // If the wait ends without a URL, back() on the empty vector would be undefined; the empty
    // string makes the caller's search fail instead.
    return urls.empty() ? std::string() : urls.back().url;
  }
};

TEST(BusLogs, LogRequestIsAnsweredWithTheLogFilesByDefault) {
  LoggedIn session;
  // Logging to the file must be on before the line is written, or the export would not contain it.
  LWLogFile::enableLoggingToFile();
  LWLog::lwLogAtLevel(LWLogLevelStatus, "%@", std::string("line for the client app"));
  const std::string answer = session.requestLogs();
  // Switched off before the checks, because a failing ASSERT leaves the test at once and the
  // setting would carry over to later tests.
  LWLogFile::disableLoggingToFile();
  EXPECT_NE(answer.find("&hasLogs=yes"), std::string::npos) << answer;

  // The sealed export is merely staged until this flush, so reading the pasteboard earlier would
  // miss it.
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  auto sealed = pf::msg::UIPasteboard::dataForPasteboardType(
      pf::Pasteboard::general(), std::string("com.quorvane.lanternway.Logs.") + kBusHostBundleId);
  ASSERT_TRUE(sealed);
  std::optional<pf::Bytes> exported = ReferenceClientApp::open(session.client.busKey(), *sealed);
  ASSERT_TRUE(exported);
  // plistlib reads the export: the log file with the line, then "Debug.info".
  const auto dir = lwtest::makeTempDirectory("lw-logs-export");
  const std::string file = (dir / "export.plist").string();
  ASSERT_TRUE(writeBytes(file, *exported));
  // Prints two lines: the name of the last entry, and whether some entry holds the logged line.
  // Matching the whole output checks both at once.
  lwtest::PythonRun run = lwtest::runPython(R"(
import plistlib, sys
entries = plistlib.loads(open(sys.argv[1], 'rb').read())
names = [e['LanternwayLogFilename'] for e in entries]
print(names[-1])
print(any(b'line for the client app' in e['LanternwayLogFileData'] for e in entries))
)",
                                            {file});
  std::filesystem::remove_all(dir);
  EXPECT_EQ(run.output, "Debug.info\nTrue\n");
}

// The request is still answered, so the client app is not left waiting. Logging is disabled
// explicitly, since the setting outlives a single test.
TEST(BusLogs, WithoutLogFilesTheAnswerSaysNoLogs) {
  LoggedIn session;
  LWLogFile::disableLoggingToFile();
  const std::string answer = session.requestLogs();
  EXPECT_NE(answer.find("&hasLogs=no"), std::string::npos) << answer;
}

// --- Opening-dialog watch ----------------------------------------------------

class OpeningWatchTest : public ::testing::Test {
 protected:
  // The system version must be set before the check-in, because it decides whether the watch is
  // used. Clearing the recorder removes the check-in's own event, so later checks see what the
  // watch reports and nothing else.
  void SetUp() override {
    pf::Clock::useVirtual();
    ASSERT_TRUE(host_.device().setSystemVersion("9.3").ok());
    ASSERT_TRUE(host_.checkIn());  // opened with openURL:, the watch follows
    host_.recorder().clear();
  }
  pf::Application& app() { return host_.application(); }
  // Exactly one request for a new check-in must have been made, and the old one must no longer be
  // pending.
  bool refused() {
    const auto e = events(host_);
    return std::count(e.begin(), e.end(), "needs checkin") == 1 && !host_.bus().checkInRequested();
  }

  BusTestApp host_;
};

TEST_F(OpeningWatchTest, DialogLeftAloneForASecondIsARefusal) {
  app().resignActive();  // the dialog shows
  app().becomeActive();  // and was dismissed
  // The second is counted from the moment the app is active again: at 0.9 nothing is reported, and
  // at 1.1 it has run out.
  pf::Clock::advance(0.9);
  EXPECT_TRUE(events(host_).empty());
  pf::Clock::advance(0.2);
  EXPECT_TRUE(refused());
  // The watch is over: later transitions ask nothing more.
  app().resignActive();
  app().becomeActive();
  pf::Clock::advance(5);
  EXPECT_EQ(events(host_).size(), 1u);
}

// Resigning again after 0.5 seconds stops the count, and entering the background settles it as an
// opening. The pending flag stays set; the test does not call the bus's didEnterBackground().
TEST_F(OpeningWatchTest, ResigningWithinTheSecondAndEnteringTheBackgroundIsTheOpening) {
  app().resignActive();
  app().becomeActive();
  pf::Clock::advance(0.5);
  app().resignActive();  // the user chose to open
  app().enterBackground();
  pf::Clock::advance(5);
  EXPECT_TRUE(events(host_).empty());
  EXPECT_TRUE(host_.bus().checkInRequested());
}

// Becoming active a second time without a background phase decides it at once, so the clock is not
// advanced here.
TEST_F(OpeningWatchTest, ComingBackThroughTheTaskSwitcherIsARefusal) {
  app().resignActive();
  app().becomeActive();
  app().resignActive();
  app().becomeActive();  // back without the client app
  EXPECT_TRUE(refused());
  EXPECT_FALSE(host_.recorder().needsCheckinForce);
}

// The app goes straight from resigning to the background, so the watch ends as an opening. Coming
// back later must not be taken for a dismissed dialog.
TEST_F(OpeningWatchTest, NoDialogWhenTheClientAppOpensAtOnce) {
  app().resignActive();
  app().enterBackground();
  pf::Clock::advance(5);
  app().enterForeground();
  app().becomeActive();
  pf::Clock::advance(5);
  EXPECT_TRUE(events(host_).empty());
}

// The same resign and activate steps count as a refusal on 9.3; here they mean nothing, and the
// request stays pending.
TEST(OpeningWatch, BelowSystemNineTheURLOpensWithoutAWatch) {
  pf::Clock::useVirtual();
  BusTestApp host;
  ASSERT_TRUE(host.device().setSystemVersion("8.4").ok());
  ASSERT_TRUE(host.checkIn());
  host.recorder().clear();
  host.application().resignActive();
  host.application().becomeActive();
  pf::Clock::advance(5);
  EXPECT_TRUE(events(host).empty());
  EXPECT_TRUE(host.bus().checkInRequested());
}

// The transitions are those of a refusal, so the absence of events shows that stop() detached the
// watch and left no timer running.
TEST(OpeningWatch, StopEndsTheWatch) {
  pf::Clock::useVirtual();
  BusTestApp host;
  ASSERT_TRUE(host.device().setSystemVersion("9.0").ok());
  ASSERT_TRUE(host.checkIn());
  host.recorder().clear();
  host.bus().stop();
  host.application().resignActive();
  host.application().becomeActive();
  pf::Clock::advance(5);
  EXPECT_TRUE(events(host).empty());
}

}  // namespace
