// The bus across app processes on one device: a whole check-in between the
// host app and the reference client app, and the activity item shared by two
// apps of the SDK.

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "dlp/pasteboard/LWPasteboardManager.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/engine/bus/BusTestApp.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::kBusClientBundleId;
using lwtest::kBusHostBundleId;
using lwtest::ReferenceClientApp;

// Installed without a URL scheme: only the activity test runs code in this app, and that test
// opens no URLs.
constexpr const char* kSecondApp = "com.example.second";
// The two payloads differ, so a side that read the wrong item would fail its comparison.
const pf::Bytes kConfigurations = pf::Bytes::fromString("configurations from the client");
const pf::Bytes kReports = pf::Bytes::fromString("reports from the host");

// A variable that was not passed reads as an empty string, so a missing VERIFY counts as "no" in
// the comparisons with "yes" below.
std::string env(const char* name) {
  auto it = lwtest::currentLaunch().environment.find(name);
  return it == lwtest::currentLaunch().environment.end() ? std::string() : it->second;
}

// Keys and digests travel to the app processes as environment strings, and the apps turn them back
// with fromHex. The high half of a byte comes first: 0x3a gives digits[3] and digits[10], so "3a".
std::string hex(const pf::Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes.view()) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// URLs the app was opened with, in order.
struct Opened {
  std::string url, source;
};
// Host and client run in processes of their own, so each has its own list. The delegate appends to
// it and the app mains poll it.
std::vector<Opened> gOpened;

// The static builds the class on the first call and hands out the same one afterwards. The
// delegate only notes the URL and reports it as handled; passing it on to the bus is left to the
// app main.
pf::Class* urlRecorderClass() {
  static pf::Class* cls =
      pf::ClassBuilder("BusScenarioAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) {
                    // The source application may be missing or not a string; it is then recorded
                    // as an empty string.
                    const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                    gOpened.push_back({url.absoluteString(), source && source->asString() ? *source->asString() : ""});
                    return true;
                  })
          .build();
  return cls;
}

// The delegate is handed back through the reference, so the caller's variable holds it while the
// app runs. Launching is finished before the app becomes active, the order UIKit keeps as well.
std::shared_ptr<pf::Application> launchActive(pf::Id& delegate) {
  delegate = pf::classCreateInstance(urlRecorderClass());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  return app;
}

// The host's half of the check-in: send the request, hand the answering URL to the bus, read the
// configurations, then leave reports. Its waits depend on the client running at the same time.
LW_APP_MAIN(BusHostChecksIn) {
  pf::Id appDelegate;
  auto app = launchActive(appDelegate);
  auto bus = LWAppInterfaceBusImpl::sharedInstance();
  auto recorder = lwtest::RecordingBusDelegate::make();
  // Set before the check-in starts, so the recorder is in place for the first event of the exact
  // sequence checked below.
  bus->setDelegate(recorder);
  pf::PlistDictionary parameters;
  parameters.set(LWAppInterfaceBusCheckinParameterKeyAppName, pf::Plist(std::string("Host")));
  EXPECT_TRUE(bus->checkinWithParameters(parameters));
  EXPECT_TRUE(lwtest::waitUntil([] { return !gOpened.empty(); }));
  // EXPECT_TRUE lets the run go on after a failure, so this return keeps gOpened[0] from reading
  // an empty list.
  if (gOpened.empty()) return 1;
  LWBusURLOutcome outcome = bus->handleURL(*pf::URL::parse(gOpened[0].url), gOpened[0].source);
  EXPECT_TRUE(outcome.taken);
  EXPECT_FALSE(outcome.errorCode) << outcome.errorDescription;
  // The vectors are compared whole, so an event that is missing, repeated or out of order fails
  // here.
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"will flip", "settings", "app key", "first unlock key"}));
  EXPECT_EQ(bus->appVerificationEnabled(), env("VERIFY") == "yes");
  // The configurations the client app leaves on the pasteboard open under this check-in's key.
  EXPECT_TRUE(lwtest::waitUntil([&] {
    // The client serves the configurations only after it has opened the answering URL, so the
    // first reads may find nothing yet. Each poll therefore reads again.
    bus->readConfigurations();
    return recorder->configurations == kConfigurations;
  }));
  bus->writeReports(kReports);
  // The client reads the reports from another process, perhaps after this one has ended, so they
  // are flushed to the pasteboard before returning.
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  return 0;
}

// The client's half: wait for the check-in URL, build an answer from it, open that answer, serve
// the configurations and wait for the reports. It returns 1 early when there is no URL or no
// answer to work with.
LW_APP_MAIN(ReferenceClientAnswers) {
  pf::Id appDelegate;
  auto app = launchActive(appDelegate);
  EXPECT_TRUE(lwtest::waitUntil([] { return !gOpened.empty(); }));
  if (gOpened.empty()) return 1;
  EXPECT_EQ(gOpened[0].source, kBusHostBundleId);
  lwtest::ReferenceClientOptions options;
  // Both processes get the same environment, so the client's setting and the value the host
  // expects come from one VERIFY entry.
  options.appVerification = env("VERIFY") == "yes";
  options.hostExecutableDigest = ReferenceClientApp::fromHex(env("HOST_DIGEST"));
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(gOpened[0].url, kBusHostBundleId);
  EXPECT_TRUE(answer);
  if (!answer) return 1;
  // The optional tells "the callback has not run" from "the callback said false"; the wait ends
  // once the callback has run, with either value.
  std::optional<bool> opened;
  app->openURL(*pf::URL::parse(*answer), {}, [&](bool ok) { opened = ok; });
  EXPECT_TRUE(lwtest::waitUntil([&] { return opened.has_value(); }));
  EXPECT_TRUE(client.serveConfigurations(kConfigurations, kBusHostBundleId));
  // The host's reports arrive sealed under the same key.
  EXPECT_TRUE(lwtest::waitUntil([&] { return client.readReports(kBusHostBundleId) == kReports; }));
  return 0;
}

// Writes one item under the key from the environment and flushes it before the process ends,
// because the reader is started only afterwards.
LW_APP_MAIN(ActivityWriter) {
  auto bus = LWAppInterfaceBusImpl::sharedInstance();
  bus->writeActivityData(pf::Bytes::fromString("last activity"), ReferenceClientApp::fromHex(env("KEY")));
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  return 0;
}

LW_APP_MAIN(ActivityReader) {
  auto bus = LWAppInterfaceBusImpl::sharedInstance();
  EXPECT_EQ(bus->readActivitiesWithKey(ReferenceClientApp::fromHex(env("KEY"))),
            std::vector<pf::Bytes>{pf::Bytes::fromString("last activity")});
  // The item was written under a key of 32 bytes of 0x44. Reading with 32 bytes of 0x33 has to
  // give an empty list, not unreadable entries.
  EXPECT_EQ(bus->readActivitiesWithKey(pf::Bytes(32, 0x33)), std::vector<pf::Bytes>{});
  return 0;
}

// The parameter says whether app verification is on. Only the TEST_P test may call GetParam; the
// TEST_F test on this fixture has no parameter value bound to it.
class BusTwoApps : public ::testing::TestWithParam<bool> {
 protected:
  // Puts the three apps on a temporary device made anew for each test. A failed ASSERT here makes
  // googletest skip the test body, so no app process starts on a half-prepared device.
  void SetUp() override {
    pf::InstalledApp host;
    host.bundleIdentifier = kBusHostBundleId;
    // Host and client own different schemes, so the device can tell the check-in URL from its
    // answer and open the right app.
    host.urlSchemes = {std::string("lw") + kBusHostBundleId};
    ASSERT_TRUE(device->installApp(host));
    pf::AppBundleContents contents;
    contents.executable = pf::Bytes::fromString(lwtest::kBusHostExecutable);
    ASSERT_TRUE(pf::writeAppBundle(*device, kBusHostBundleId, contents));
    pf::InstalledApp client;
    client.bundleIdentifier = kBusClientBundleId;
    client.urlSchemes = {"lanternway"};
    ASSERT_TRUE(device->installApp(client));
    pf::InstalledApp second;
    second.bundleIdentifier = kSecondApp;
    ASSERT_TRUE(device->installApp(second));
  }
  lwtest::TempDevice device;
};

TEST_P(BusTwoApps, WholeCheckinWithTheReferenceClient) {
  const std::map<std::string, std::string> environment{{"VERIFY", GetParam() ? "yes" : "no"},
                                                       {"HOST_DIGEST", hex(lwtest::BusTestApp::executableDigest())}};
  // Both apps are spawned before either is waited for: the host waits for the client's URL and the
  // client for the host's, so running one to its end first would leave it without a partner.
  auto client = lwtest::spawnApp({device.root(), kBusClientBundleId, "ReferenceClientAnswers", environment});
  auto host = lwtest::spawnApp({device.root(), kBusHostBundleId, "BusHostChecksIn", environment});
  EXPECT_EQ(0, host.wait());
  EXPECT_EQ(0, client.wait());
}

// Bool() yields false and true, so the whole check-in runs once with VERIFY "no" and once with
// "yes".
INSTANTIATE_TEST_SUITE_P(AppVerification, BusTwoApps, ::testing::Bool());

TEST_F(BusTwoApps, ActivityItemIsSharedByTheAppsOfTheSDK) {
  const std::map<std::string, std::string> environment{{"KEY", hex(pf::Bytes(32, 0x44))}};
  // The two runs come one after the other on the same device root. The reader can therefore find
  // the item only through what the writer left on the device, under the key both receive.
  EXPECT_EQ(0, lwtest::runApp({device.root(), kBusHostBundleId, "ActivityWriter", environment}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kSecondApp, "ActivityReader", environment}));
}

}  // namespace
