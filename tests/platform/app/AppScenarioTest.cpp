// Scenarios with real app processes on one device: URL openings between a
// host app and a client app, restarts that keep the device's files and
// settings, and a process that must not write outside the device.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/FileManager.h"
#include "platform/files/FileMarks.h"
#include "platform/app/NotificationCenter.h"
#include "platform/device/URLMailbox.h"
#include "platform/app/UserDefaults.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "com.example.host";
constexpr const char* kClient = "com.example.client";
// Both apps are installed with this group, so its defaults suite is the one place where the client
// can read what the host stored.
constexpr const char* kGroup = "group.example.shared";

// An app delegate that records the URLs it is given.
struct Received {
  std::string url;
  std::string source;
};
// Each process has its own list: the delegate method fills it and the app body in the same process
// reads it.
std::vector<Received> gReceived;

// The static local builds the class once per process, however often this is called. The lambda
// takes the receiver and the selector first, then the arguments of the message.
pf::Class* recordingDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("ScenarioAppDelegate")
          .method(
              pf::msg::UIApplicationDelegate::applicationOpenURLOptions,
              [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary& options) -> bool {
                const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
                // A missing source key, or a value that is not a string, is recorded as an empty
                // string, so the comparison in the test body fails plainly and nothing is
                // dereferenced through null.
                gReceived.push_back({url.absoluteString(), source && source->asString() ? *source->asString() : ""});
                return true;
              })
          .build();
  return cls;
}

// Takes an application through creation, launch and activation in that order. The delegate is
// handed out through delegateHolder so that the caller owns it for as long as it uses the app.
std::shared_ptr<pf::Application> launchActive(pf::Id& delegateHolder) {
  delegateHolder = pf::classCreateInstance(recordingDelegateClass());
  auto app = pf::Application::main(delegateHolder);
  app->finishLaunching();
  app->becomeActive();
  return app;
}

// Turns the completion handler into a return value. An empty result means that the handler did not
// run in time, which is why callers compare with an optional holding false: a refusal and silence
// must not look the same.
std::optional<bool> openAndWait(pf::Application& app, const std::string& text) {
  std::optional<bool> result;
  auto url = pf::URL::parse(text);
  EXPECT_TRUE(url);
  app.openURL(*url, {}, [&](bool ok) { result = ok; });
  EXPECT_TRUE(lwtest::waitUntil([&] { return result.has_value(); }));
  return result;
}

// Serves two scenarios: the URL may arrive while this app waits, or lie ready from before its
// launch. The early return keeps the checks below from indexing an empty list.
LW_APP_MAIN(ClientWaitsForURL) {
  pf::Id delegate;
  auto app = launchActive(delegate);
  EXPECT_TRUE(lwtest::waitUntil([] { return !gReceived.empty(); }));
  if (gReceived.empty()) return 1;
  EXPECT_EQ("clientapp://checkIn?key=1", gReceived[0].url);
  EXPECT_EQ(kHost, gReceived[0].source);
  return 0;
}

// Whether a URL can be opened depends on the schemes of the installed apps, not on who is running:
// clientapp belongs to the client, nobody to no app. This body therefore passes with the client
// running or not.
LW_APP_MAIN(HostOpensClientURL) {
  pf::Id delegate;
  auto app = launchActive(delegate);
  EXPECT_TRUE(app->canOpenURL(*pf::URL::parse("clientapp://x")));
  EXPECT_FALSE(app->canOpenURL(*pf::URL::parse("nobody://x")));
  EXPECT_EQ(std::optional<bool>(true), openAndWait(*app, "clientapp://checkIn?key=1"));
  EXPECT_EQ(std::optional<bool>(false), openAndWait(*app, "nobody://x"));
  return 0;
}

class AppScenario : public ::testing::Test {
 protected:
  // Every test gets a new device with both apps installed, so nothing carries over between tests;
  // what lasts across launches lasts only within one test.
  void SetUp() override {
    EXPECT_TRUE((device->installApp({kHost, {"hostapp"}, {kGroup}})).ok());
    EXPECT_TRUE((device->installApp({kClient, {"clientapp"}, {kGroup}})).ok());
  }
  lwtest::TempDevice device;
};

TEST_F(AppScenario, HostOpensAURLThatTheRunningClientReceives) {
  // spawnApp returns while the child is still running, so the two apps live side by side until the
  // waits below.
  auto client = lwtest::spawnApp({device.root(), kClient, "ClientWaitsForURL"});
  auto host = lwtest::spawnApp({device.root(), kHost, "HostOpensClientURL"});
  EXPECT_EQ(0, host.wait());
  EXPECT_EQ(0, client.wait());
}

TEST_F(AppScenario, AURLOpenedBeforeTheClientRunsArrivesAtItsLaunch) {
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHost, "HostOpensClientURL"}));
  // peek() leaves the URL in the mailbox, so the client launched next still receives it. That
  // launch is what empties the mailbox.
  EXPECT_EQ(1u, pf::URLMailbox(device.root()).peek(kClient)->size());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kClient, "ClientWaitsForURL"}));
  EXPECT_TRUE(pf::URLMailbox(device.root()).peek(kClient)->empty());
}

std::vector<std::string> gLifeCycle;

LW_APP_MAIN(HostMeetsScriptedOutcomes) {
  pf::Id delegate;
  auto app = launchActive(delegate);
  auto center = pf::NotificationCenter::defaultCenter();
  // The observers are added after launchActive(), so the activation at launch is not recorded and
  // the list starts out empty.
  for (const char* name : {pf::UIApplicationWillResignActiveNotification, pf::UIApplicationDidBecomeActiveNotification})
    center->addObserver(std::string(name), nullptr, nullptr,
                        [](const pf::Id& note) { gLifeCycle.push_back(pf::msg::NSNotification::name(note)); });
  pf::Device& device = lwtest::currentApp().device();

  EXPECT_TRUE((device.scriptOpenURL("clientapp", pf::OpenURLOutcome::Refused)).ok());
  EXPECT_EQ(std::optional<bool>(false), openAndWait(*app, "clientapp://checkIn"));
  // A refusal happens without the host losing its active state, so no notification is expected.
  EXPECT_TRUE(gLifeCycle.empty());

  // A cancelled opening makes the host resign and become active again before the test looks. The
  // list is not cleared in between, so finding exactly these two entries also confirms that the
  // refusal added none.
  EXPECT_TRUE((device.scriptOpenURL("clientapp", pf::OpenURLOutcome::UserCancelled)).ok());
  EXPECT_EQ(std::optional<bool>(false), openAndWait(*app, "clientapp://checkIn"));
  EXPECT_EQ((std::vector<std::string>{pf::UIApplicationWillResignActiveNotification,
                                      pf::UIApplicationDidBecomeActiveNotification}),
            gLifeCycle);
  EXPECT_EQ(pf::ApplicationState::Active, app->state());
  EXPECT_TRUE(pf::URLMailbox(device.root()).peek(kClient)->empty());  // nothing reached the client
  return 0;
}

TEST_F(AppScenario, ScriptedRefusalAndCancellationReachTheCompletionHandler) {
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHost, "HostMeetsScriptedOutcomes"}));
}

// Restart: what the first process leaves on the device, the second finds;
// what it kept in memory, the second does not have.
int gInMemoryCounter = 0;

LW_APP_MAIN(FirstRunWritesState) {
  auto& app = lwtest::currentApp();
  // Expects 0 and leaves 1 behind in this process. The second run makes the same check and would
  // see 1 if memory outlived the process.
  EXPECT_EQ(0, gInMemoryCounter++);
  auto defaults = pf::UserDefaults::standard();
  defaults->setObject(pf::Plist("kept"), "LanternwayFirstLaunch");
  defaults->setInteger(7, "count");
  auto group = pf::UserDefaults::suite(kGroup);
  group->setObject(pf::Plist(pf::Plist::Array{"/a/b.png"}), "SharedExtension");
  auto scratch = pf::UserDefaults::suite("scratch");
  scratch->setBool(true, "x");

  auto fm = pf::FileManager::defaultManager();
  std::string docs = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents);
  auto data = pf::make<pf::Data>(pf::Bytes::fromString("secret-ish"));
  std::optional<pf::Error> error;
  // The options combine an atomic write with a protection class. The second run reads that class
  // back as a file attribute, and the parent test reads it through filemarks.
  EXPECT_TRUE(data->writeToFile(
      docs + "/LW.plist", pf::NSDataWritingAtomic | pf::NSDataWritingFileProtectionCompleteUntilFirstUserAuthentication,
      &error));
  std::string appData = pf::searchPathForDirectory(pf::SearchPathDirectory::ApplicationSupport) + "/AppData";
  // The exclusion from backup is passed as an attribute when the directory is created, so this
  // covers another route than setting the mark afterwards.
  pf::PlistDictionary excluded{{pf::NSURLIsExcludedFromBackupKey, true}};
  EXPECT_TRUE(fm->createDirectory(appData, true, excluded, &error));

  // Exchange a method in this process only.
  pf::Class* cls = pf::lookUpClass("NSFileManager");
  pf::replaceMethod(cls, pf::msg::NSFileManager::fileExistsAtPath,
                    [](pf::FileManager*, pf::Sel, const std::string&) -> bool { return true; });
  // fm was obtained before the exchange, so a true answer for a path that does not exist shows
  // that existing objects use the new method too.
  EXPECT_TRUE(fm->fileExists("/definitely/not/here"));
  (void)app;
  return 0;
}

LW_APP_MAIN(SecondRunReadsState) {
  EXPECT_EQ(0, gInMemoryCounter++);  // a fresh process
  auto fm = pf::FileManager::defaultManager();
  // Asks about the same path as the first run did after its exchange; false means that the
  // original method is back in a new process.
  EXPECT_FALSE(fm->fileExists("/definitely/not/here"));  // the exchange did not survive

  auto defaults = pf::UserDefaults::standard();
  EXPECT_EQ(pf::Plist("kept"), defaults->objectForKey("LanternwayFirstLaunch"));
  EXPECT_EQ(7, defaults->integerForKey("count"));
  EXPECT_EQ(pf::Plist(pf::Plist::Array{"/a/b.png"}), pf::UserDefaults::suite(kGroup)->objectForKey("SharedExtension"));

  // A domain can be removed.
  auto scratch = pf::UserDefaults::suite("scratch");
  EXPECT_TRUE(scratch->boolForKey("x"));
  // Has to remove the stored value and the domain's file on disk; the two checks below look at
  // each.
  scratch->removePersistentDomain("scratch");
  EXPECT_FALSE(scratch->boolForKey("x"));
  EXPECT_FALSE(fs::exists(pf::UserDefaults::domainFile("scratch")));

  std::string docs = pf::searchPathForDirectory(pf::SearchPathDirectory::Documents);
  auto data = pf::msg::NSData::dataWithContentsOfFile(pf::lookUpClass("NSData"), docs + "/LW.plist");
  // An ordinary expectation would let the body run on and dereference null, so a missing file ends
  // it with status 1.
  if (!data) return 1;
  EXPECT_EQ(pf::Bytes::fromString("secret-ish"), std::dynamic_pointer_cast<pf::Data>(data)->bytes());
  auto attributes = fm->attributesOfItem(docs + "/LW.plist");
  if (!attributes) return 1;
  EXPECT_EQ(pf::Plist(pf::NSFileProtectionCompleteUntilFirstUserAuthentication),
            *attributes->find(pf::NSFileProtectionKey));
  std::string appData = pf::searchPathForDirectory(pf::SearchPathDirectory::ApplicationSupport) + "/AppData";
  EXPECT_EQ(pf::Plist(true), *fm->attributesOfItem(appData)->find(pf::NSURLIsExcludedFromBackupKey));
  return 0;
}

// Runs as the other app: the group suite is shared, while the standard defaults belong to one app,
// so the host's key has to be absent here.
LW_APP_MAIN(ClientReadsTheGroupSuite) {
  EXPECT_EQ(pf::Plist(pf::Plist::Array{"/a/b.png"}), pf::UserDefaults::suite(kGroup)->objectForKey("SharedExtension"));
  EXPECT_TRUE(pf::UserDefaults::standard()->objectForKey("LanternwayFirstLaunch").isNull());  // the host's own domain
  return 0;
}

// The order of the launches matters: the first leaves the state on the device that the other two
// read.
TEST_F(AppScenario, ARestartKeepsFilesDefaultsAndMarksButNotMemory) {
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHost, "FirstRunWritesState"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHost, "SecondRunReadsState"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kClient, "ClientReadsTheGroupSuite"}));
  // The marks are readable from outside the app too.
  fs::path file = device->appContainerPath(kHost) / "Documents" / "LW.plist";
  EXPECT_EQ(pf::kFileProtectionCompleteUntilFirstUserAuthentication, pf::filemarks::protectionClass(file).value_or(""));
  EXPECT_TRUE(pf::filemarks::excludedFromBackup(device->appContainerPath(kHost) / "Library" / "Application Support" /
                                                "AppData"));
}

// Writes through each route an app has here: own and shared defaults, the standard directories and
// the temporary one. It then goes through a whole life cycle, so that anything written at its end
// is covered as well.
LW_APP_MAIN(BusyAppTouchesEverything) {
  auto defaults = pf::UserDefaults::standard();
  defaults->setBool(true, "a");
  pf::UserDefaults::suite(kGroup)->setInteger(1, "b");
  auto fm = pf::FileManager::defaultManager();
  for (auto dir : {pf::SearchPathDirectory::Documents, pf::SearchPathDirectory::Caches,
                   pf::SearchPathDirectory::ApplicationSupport, pf::SearchPathDirectory::Library}) {
    std::string path = pf::searchPathForDirectory(dir) + "/probe";
    EXPECT_TRUE(fm->createFile(path, pf::make<pf::Data>(pf::Bytes::fromString("x"))));
  }
  std::string tmp = fm->temporaryDirectory();
  // Null contents still have to create the file.
  EXPECT_TRUE(fm->createFile(tmp + "scratch", nullptr));
  EXPECT_EQ(lwtest::currentApp().container().home, pf::homeDirectory());
  pf::Id delegate;
  auto app = launchActive(delegate);
  app->resignActive();
  app->enterBackground();
  app->terminate();
  return 0;
}

TEST_F(AppScenario, NothingIsWrittenOutsideTheDevice) {
  // HOME points at an empty directory of the test's own. Code that fell back on the user's home
  // instead of the app's container would leave something there, and the check after the run would
  // find it.
  fs::path home = lwtest::makeTempDirectory("lw-empty-home");
  lwtest::AppLaunch launch{device.root(), kHost, "BusyAppTouchesEverything"};
  launch.osEnvironment = {{"HOME", home.string()}};
  EXPECT_EQ(0, lwtest::runApp(launch));
  EXPECT_TRUE(fs::is_empty(home));
  fs::remove_all(home);
}

}  // namespace
