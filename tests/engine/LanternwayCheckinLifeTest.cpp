// A whole life of a host app on one device with the reference client app,
// each app a child process with the SDK's real companions: the first launch
// checks in and becomes ready with its policies, a resign and become-active
// and a device lock; a restart is not ready until its own check-in and then
// loads the stored policies; the client app removed retires the app. On a
// second device a first life goes out of touch on the virtual clock.

#include <gtest/gtest.h>

#include <sstream>

#include "EngineDoubles.h"
#include "engine/LWPolicyValues.h"
#include "engine/Lanternway.h"
#include "engine/LanternwayUIApplication.h"
#include "engine/Lanternway_impl.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace f = lw::msg::Lanternway;
namespace m = lw::msg::Lanternway_impl;
using lwtest::Journal;
using lwtest::ReferenceClientApp;

constexpr const char* kHost = "com.example.host";
constexpr const char* kClient = "com.quorvane.fieldhand";
// The client's secure-copy clipboard policy reaches the host app as the whitelist.
constexpr int kClipboardSecureCopy = 4;
constexpr std::int64_t kPasteboardPolicy = LWPASTEBOARDPOLICY_WHITELIST;

std::string env(const char* name) {
  const auto& environment = lwtest::currentLaunch().environment;
  auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

int envInt(const char* name) {
  const std::string text = env(name);
  return text.empty() ? 0 : std::stoi(text);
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
// the answer; FIRST_TIME lists what each request says of the first time.
LW_APP_MAIN(LifeClientApp) {
  pf::Id delegate = pf::classCreateInstance(clientDelegateClass());
  auto app = pf::Application::main(delegate);
  app->finishLaunching();
  app->becomeActive();
  ReferenceClientApp client;
  std::vector<std::string> firstTime;
  std::stringstream list(env("FIRST_TIME"));
  for (std::string item; std::getline(list, item, ',');) firstTime.push_back(item);
  if (static_cast<int>(firstTime.size()) < envInt("COUNT")) return 1;
  for (int answered = 0; answered < envInt("COUNT"); ++answered) {
    if (!lwtest::waitUntil([&] { return static_cast<int>(gCheckins.size()) > answered; }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "no check-in " << answered;
      return 1;
    }
    const auto now = static_cast<std::uint64_t>(pf::Clock::now());
    client.options().configurations = ReferenceClientApp::configurationsEnvelope(
        {{103, env("AUTH_UUID"), ReferenceClientApp::authPolicy(1, 3600, envInt("DEAUTHORIZE"), envInt("RETIRE"), now)},
         {101, "clipboard-1", ReferenceClientApp::clipboardPolicy(kClipboardSecureCopy)}});
    auto answer = client.answerCheckIn(gCheckins[answered], kHost);
    if (!answer) {
      ADD_FAILURE() << "bad check-in URL " << gCheckins[answered];
      return 1;
    }
    EXPECT_EQ(client.checkInParameter("firstTimeCheckin"), std::vector<std::string>{firstTime[answered]});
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
    f::initWithDelegate(Lanternway::runtimeClass(), delegate);
    facade = Lanternway::shared();
    f::startWithLaunchOptions(facade, {});
  }
  ~Host() {
    f::stop(facade);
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
  EXPECT_FALSE(m::isReady(Lanternway_impl::shared()));
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  // The policies reach the delegate before it hears that the SDK is ready.
  EXPECT_LT(host.journal->indexOf("auth:1"), host.journal->indexOf("ready"));
  EXPECT_LT(host.journal->indexOf("pasteboard:" + std::to_string(kPasteboardPolicy)), host.journal->indexOf("ready"));
  EXPECT_GE(host.journal->indexOf("auth:1"), 0);
  EXPECT_GE(host.journal->indexOf("pasteboard:" + std::to_string(kPasteboardPolicy)), 0);
  EXPECT_EQ(f::authState(host.facade), 1);

  host.visitAnotherApp();  // the interval has not passed: no check-in
  EXPECT_EQ(f::pasteboardPolicy(host.facade), kPasteboardPolicy);

  m::activityLoggerDetectedDeviceLock(Lanternway_impl::shared(), nullptr);
  EXPECT_TRUE(host.answered(2));
  host.visitAnotherApp();
  EXPECT_EQ(host.journal->count("ready"), 1u);
  return ::testing::Test::HasFailure() ? 1 : 0;
}

LW_APP_MAIN(LifeHostRestarted) {
  Host host;
  EXPECT_ANY_THROW(f::authState(host.facade));  // not ready before its own check-in
  host.app->becomeActive();
  EXPECT_TRUE(host.waitFor("ready"));
  // Known policies are not delivered again: the stored ones load.
  EXPECT_EQ(f::authState(host.facade), 1);
  EXPECT_EQ(f::pasteboardPolicy(host.facade), kPasteboardPolicy);

  pf::InstalledApp client{kClient, {"lanternway"}, {}};
  client.present = false;
  EXPECT_TRUE(lwtest::currentApp().device().installApp(client).ok());
  host.visitAnotherApp();
  EXPECT_TRUE(host.waitFor("auth:2"));
  EXPECT_EQ(f::authState(host.facade), 2);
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
    pf::InstalledApp host{kHost, {std::string("lw") + kHost}, {}};
    ASSERT_TRUE(device->installApp(host).ok());
    pf::AppBundleContents contents;
    contents.resourceBundles = {"LanternwayResources.bundle"};
    contents.infoPlist.set("CFBundleDisplayName", pf::Plist(std::string("Host")));
    ASSERT_TRUE(pf::writeAppBundle(*device, kHost, contents).ok());
    installClient();
  }
  void installClient() { ASSERT_TRUE(device->installApp({kClient, {"lanternway"}, {}}).ok()); }
  // One life of the host with the client app answering COUNT check-ins.
  void live(const char* hostEntry, std::map<std::string, std::string> clientEnvironment) {
    auto client = lwtest::spawnApp({device.root(), kClient, "LifeClientApp", clientEnvironment});
    lwtest::AppLaunch host{device.root(), kHost, hostEntry, {}};
    host.principalClassName = LWUIApplicationClassName;
    EXPECT_EQ(0, lwtest::runApp(host)) << hostEntry;
    EXPECT_EQ(0, client.wait()) << hostEntry;
  }
  lwtest::TempDevice device;
};

TEST_F(CheckinLife, FirstLaunchDeviceLockRestartAndClientRemoved) {
  live("LifeHostFirstLaunch", {{"COUNT", "2"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "yes,no"}});
  live("LifeHostRestarted", {{"COUNT", "1"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "no"}});
}

TEST_F(CheckinLife, OutOfTouchDeauthorizesThenRetires) {
  live("LifeHostOutOfTouch",
       {{"COUNT", "1"}, {"AUTH_UUID", "auth-1"}, {"FIRST_TIME", "yes"}, {"DEAUTHORIZE", "1"}, {"RETIRE", "2"}});
}

}  // namespace
