// A whole life of a host app on one device with the reference client app,
// each app a child process with the SDK's real companions: the first launch
// checks in and becomes ready with its policies and a resign and
// become-active check in no more; a restart is not ready until its own check-in and then
// loads the stored policies; the client app removed retires the app. On a
// second device a first life goes out of touch on the virtual clock; on a
// third the client's passcode policy locks the keys after inactivity on the
// virtual clock and after a device lock, and each time a check-in brings them
// back.

#include <gtest/gtest.h>

#include <sstream>

#include "EngineDoubles.h"
#include "base/LWPolicyValues.h"
#include "engine/facade/Lanternway.h"
#include "engine/facade/LanternwayUIApplication.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
using lwtest::Journal;
using lwtest::ReferenceClientApp;

constexpr const char* kCheckinHost = "com.example.host";
constexpr const char* kClient = "com.quorvane.fieldhand";
// The client's secure-copy clipboard policy reaches the host app as the whitelist.
constexpr int kClipboardSecureCopy = 4;
constexpr std::int64_t kPasteboardPolicy = LWPASTEBOARDPOLICY_WHITELIST;
constexpr int kInactivityTimeout = 30;    // seconds
constexpr int kAuthMechanismCheckin = 0;  // no prompt on the device: a check-in instead

std::string env(const char* name) {
  const auto& environment = lwtest::currentLaunch().environment;
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

int envInt(const char* name) {
  const std::string text = env(name);
  return text.empty() ? 0 : std::stoi(text);
}

std::vector<std::string> listOf(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) items.push_back(item);
  return items;
}

// --- The client app ---------------------------------------------------------------------

std::vector<std::string> gCheckins;

pf::Class* clientDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LifeClientAppDelegate")
          .method(pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary&) {
                    gCheckins.push_back(url.absoluteString());
                    return true;
                  })
          .build();
  return cls;
}

// Answers COUNT check-ins with the policies AUTH_UUID names: authorized,
// the out-of-touch limits DEAUTHORIZE and RETIRE, stamped with the time of
// the answer; FIRST_TIME lists what each request says of the first time and
// WAITING, where given, what each says of waiting for the result. With
// PASSCODE the passcode policy comes too (the inactivity timeout, no prompt,
// the device lock heard through LOCK_NOTIFICATION) with the user's activity
// in the client app at each answer, LAT_AHEAD seconds (one per answer) ahead
// of this process's clock as the host's virtual clock is.
LW_APP_MAIN(LifeClientApp) {
  pf::Id delegate = pf::classCreateInstance(clientDelegateClass());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  ReferenceClientApp client;
  const std::vector<std::string> firstTime = listOf(env("FIRST_TIME"));
  if (static_cast<int>(firstTime.size()) < envInt("COUNT")) return 1;
  const std::vector<std::string> waiting = listOf(env("WAITING"));
  const std::vector<std::string> latAhead = listOf(env("LAT_AHEAD"));
  const pf::Bytes activityKey(32, 0x5a);
  for (int answered = 0; answered < envInt("COUNT"); ++answered) {
    if (!lwtest::waitUntil([&] { return static_cast<int>(gCheckins.size()) > answered; }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "no check-in " << answered;
      return 1;
    }
    const auto now = static_cast<std::uint64_t>(pf::Clock::now());
    std::vector<lwtest::ReferenceClientPolicy> policies{
        {103, env("AUTH_UUID"), ReferenceClientApp::authPolicy(1, 3600, envInt("DEAUTHORIZE"), envInt("RETIRE"), now)},
        {101, "clipboard-1", ReferenceClientApp::clipboardPolicy(kClipboardSecureCopy)}};
    if (!env("PASSCODE").empty()) {
      std::vector<std::string> listeners;
      if (!env("LOCK_NOTIFICATION").empty()) listeners.push_back(env("LOCK_NOTIFICATION"));
      policies.push_back({106, "passcode-1",
                          ReferenceClientApp::passcodePolicy(true, kInactivityTimeout, kAuthMechanismCheckin,
                                                             activityKey, "lifeActivity", listeners)});
      const double ahead = answered < static_cast<int>(latAhead.size()) ? std::stod(latAhead[answered]) : 0;
      client.options().activity = ReferenceClientApp::sealedActivity(activityKey, pf::Clock::now() + ahead);
    }
    client.options().configurations = ReferenceClientApp::configurationsEnvelope(policies);
    auto answer = client.answerCheckIn(gCheckins[answered], kCheckinHost);
    if (!answer) {
      ADD_FAILURE() << "bad check-in URL " << gCheckins[answered];
      return 1;
    }
    EXPECT_EQ(client.checkInParameter("firstTimeCheckin"), std::vector<std::string>{firstTime[answered]});
    if (answered < static_cast<int>(waiting.size()) && !waiting[answered].empty()) {
      EXPECT_EQ(client.checkInParameter("waiting"), std::vector<std::string>{waiting[answered]}) << answered;
    }
    std::optional<bool> opened;
    app->openURL(*pf::URL::parse(*answer), {}, [&](bool ok) { opened = ok; });
    EXPECT_TRUE(lwtest::waitUntil([&] { return opened.has_value(); }));
  }
  return 0;
}

// --- The host app -------------------------------------------------------------------------

struct Host {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<lwtest::TestDelegate> delegate = lwtest::TestDelegate::make(journal);
  std::shared_ptr<pf::Application> app;
  pf::Id facade;

  Host() {
    app = pf::Application::main(delegate);
    app->finishLaunching();
    facade::initWithDelegate(Lanternway::runtimeClass(), delegate);
    facade = Lanternway::shared();
    facade::startWithLaunchOptions(facade, {});
  }
  ~Host() {
    facade::stop(facade);
    pf::drainMainQueue();
  }
  bool waitFor(const std::string& entry, std::size_t count = 1) {
    return lwtest::waitUntil([&] { return journal->count(entry) >= count; }, std::chrono::seconds(60));
  }
  // To the client app and back, as opening its URL does.
  void visitAnotherApp() {
    app->resignActive();
    app->enterBackground();
    app->enterForeground();
    app->becomeActive();
    pf::drainMainQueue();
  }
  bool answered(std::size_t count) { return waitFor("didBecomeActiveFromLanternway", count); }
};

LW_APP_MAIN(LifeHostFirstLaunch) {
  Host host;
  EXPECT_FALSE(impl::isReady(Lanternway_impl::shared()));
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  // The policies reach the delegate before it hears that the SDK is ready.
  EXPECT_LT(host.journal->indexOf("auth:1"), host.journal->indexOf("ready"));
  EXPECT_LT(host.journal->indexOf("pasteboard:" + std::to_string(kPasteboardPolicy)), host.journal->indexOf("ready"));
  EXPECT_GE(host.journal->indexOf("auth:1"), 0);
  EXPECT_GE(host.journal->indexOf("pasteboard:" + std::to_string(kPasteboardPolicy)), 0);
  EXPECT_EQ(facade::authState(host.facade), 1);
  // The check-in took the app to the client app and the answer brought it
  // back: nothing is pending any more.
  EXPECT_TRUE(lwtest::waitUntil([&] { return host.app->state() == pf::ApplicationState::Active; }));
  EXPECT_FALSE(lw::msg::LanternwayWrapperPrivate::isCheckInRequested(host.facade));

  host.visitAnotherApp();  // the interval has not passed: no check-in
  EXPECT_EQ(facade::pasteboardPolicy(host.facade), kPasteboardPolicy);

  host.visitAnotherApp();
  EXPECT_EQ(host.journal->count("didBecomeActiveFromLanternway"), 1u);
  EXPECT_EQ(host.journal->count("ready"), 1u);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

// The user leaves the host app alone past the inactivity timeout: the keys
// go and, with no prompt possible, a check-in that does not wait brings
// them back. Then the device locks while the app is in the background: the
// Darwin notification the policy names is heard and, once the app is active
// again, a check-in recreates the session.
LW_APP_MAIN(LifeHostInactivityAndDeviceLock) {
  Host host;
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  pf::Clock::useVirtual(pf::Clock::now());
  host.visitAnotherApp();  // the activity logger starts with the client's activity: no check-in
  EXPECT_EQ(host.journal->count("didBecomeActiveFromLanternway"), 1u);
  EXPECT_FALSE(keymaster.isLocked());

  pf::Clock::advance(kInactivityTimeout + 1);
  EXPECT_TRUE(keymaster.isLocked());
  EXPECT_TRUE(host.answered(2));
  EXPECT_FALSE(keymaster.isLocked());
  host.visitAnotherApp();  // the client's fresh activity counts: no further check-in
  EXPECT_EQ(host.journal->count("didBecomeActiveFromLanternway"), 2u);

  pf::Device& device = lwtest::currentApp().device();
  host.app->resignActive();
  host.app->enterBackground();
  EXPECT_TRUE(device.setLocked(true).ok());
  EXPECT_TRUE(device.setLocked(false).ok());
  pf::drainMainQueue();
  EXPECT_EQ(host.journal->count("didBecomeActiveFromLanternway"), 2u);  // not while in the background
  host.app->enterForeground();
  host.app->becomeActive();
  pf::drainMainQueue();
  EXPECT_TRUE(host.answered(3));
  EXPECT_FALSE(keymaster.isLocked());
  EXPECT_EQ(host.journal->count("ready"), 1u);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(LifeHostRestarted) {
  Host host;
  EXPECT_ANY_THROW(facade::authState(host.facade));  // not ready before its own check-in
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  // Known policies are not delivered again: the stored ones load.
  EXPECT_EQ(facade::authState(host.facade), 1);
  EXPECT_EQ(facade::pasteboardPolicy(host.facade), kPasteboardPolicy);

  pf::InstalledApp client{kClient, {"lanternway"}, {}};
  client.present = false;
  EXPECT_TRUE(lwtest::currentApp().device().installApp(client).ok());
  host.visitAnotherApp();
  EXPECT_TRUE(host.waitFor("auth:2"));
  EXPECT_EQ(facade::authState(host.facade), 2);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(LifeHostOutOfTouch) {
  Host host;
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  EXPECT_TRUE(host.waitFor("auth:1"));
  host.visitAnotherApp();
  pf::Clock::useVirtual(pf::Clock::now());
  pf::Clock::advance(71);  // past the deauthorize limit of one minute
  host.visitAnotherApp();
  EXPECT_TRUE(host.waitFor("auth:0"));
  pf::Clock::advance(60);  // past the retire limit of two minutes
  host.visitAnotherApp();
  EXPECT_TRUE(host.waitFor("auth:2"));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

class CheckinLife : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::InstalledApp host{kCheckinHost, {std::string("lw") + kCheckinHost}, {}};
    ASSERT_TRUE(device->installApp(host).ok());
    pf::AppBundleContents contents;
    contents.resourceBundles = {"LanternwayResources.bundle"};
    contents.infoPlist.set("CFBundleDisplayName", pf::Plist(std::string("Host")));
    ASSERT_TRUE(pf::writeAppBundle(*device, kCheckinHost, contents).ok());
    installClient();
  }
  void installClient() { ASSERT_TRUE(device->installApp({kClient, {"lanternway"}, {}}).ok()); }
  // One life of the host with the client app answering COUNT check-ins.
  void live(const char* hostEntry, std::map<std::string, std::string> clientEnvironment) {
    auto client = lwtest::spawnApp({device.root(), kClient, "LifeClientApp", clientEnvironment});
    lwtest::AppLaunch host{device.root(), kCheckinHost, hostEntry, {}};
    host.principalClassName = LWUIApplicationClassName;
    EXPECT_EQ(0, lwtest::runApp(host)) << hostEntry;
    EXPECT_EQ(0, client.wait()) << hostEntry;
  }
  lwtest::TempDevice device;
};

TEST_F(CheckinLife, FirstLaunchRestartAndClientRemoved) {
  live("LifeHostFirstLaunch", {{"COUNT", "1"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "yes"}});
  live("LifeHostRestarted", {{"COUNT", "1"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "no"}});
}

TEST_F(CheckinLife, OutOfTouchDeauthorizesThenRetires) {
  live("LifeHostOutOfTouch",
       {{"COUNT", "1"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "yes"}, {"DEAUTHORIZE", "1"}, {"RETIRE", "2"}});
}

TEST_F(CheckinLife, InactivityAndDeviceLockCheckIn) {
  // The host's virtual clock runs ahead by the inactivity played, and so do
  // the activity stamps of the later answers.
  const std::string ahead = std::to_string(kInactivityTimeout + 1);
  live("LifeHostInactivityAndDeviceLock", {{"COUNT", "3"},
                                           {"AUTH_UUID", "auth-1"},
                                           {"FIRST_TIME", "yes,no,no"},
                                           {"WAITING", ",no,no"},
                                           {"PASSCODE", "yes"},
                                           {"LOCK_NOTIFICATION", pf::kDeviceLockCompleteNotification},
                                           {"LAT_AHEAD", "0," + ahead + "," + ahead}});
}

}  // namespace
