/*
 * Drives an in-process application through launch, life-cycle changes, URL openings, touches,
 * background tasks and exit, and checks what its delegate, its observers and the device's
 * mailboxes see of them. The logging delegate's class is put together at run time; its handlers
 * append one line per call to gCalls, which the fixture empties before each test, so the log's
 * order is checked along with its content. Completions and mailbox deliveries arrive through the
 * main queue, so a test has to drain it or wait before it compares. The keyboard test uses a
 * delegate of its own, which keeps its record in the instance.
 */
#include "platform/app/Application.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/app/NotificationCenter.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "tests/support/InProcessApp.h"

namespace {

// File-wide because the handlers below capture nothing and belong to a class that outlives a
// single test.
std::vector<std::string> gCalls;

// A delegate that logs every call it gets.
pf::Class* loggingDelegateClass() {
  // The static initializer runs once per process, so every test gets the same class and the name
  // is not built a second time.
  static pf::Class* cls = [] {
    namespace app = pf::msg::UIApplicationDelegate;
    pf::ClassBuilder b("AppTestDelegate");
    // One handler serves five selectors. The entry is the selector's name, colon included,
    // followed by the state's number, as in "applicationDidEnterBackground:2".
    for (const auto* step :
         {&app::applicationDidBecomeActive, &app::applicationWillResignActive, &app::applicationDidEnterBackground,
          &app::applicationWillEnterForeground, &app::applicationWillTerminate})
      b.method(*step, [](pf::Object*, pf::Sel cmd, const pf::Id& app) {
        // Asked while the call is still running, so the entry shows whether the transition had
        // already taken effect when the delegate heard of it.
        auto state = pf::msg::UIApplication::applicationState(app);
        gCalls.push_back(cmd->name() + std::to_string(state));
      });
    b.method(app::applicationDidFinishLaunching,
             [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) -> bool {
               const pf::Plist* url = options.find(pf::UIApplicationLaunchOptionsURLKey);
               const pf::Plist* source = options.find(pf::UIApplicationLaunchOptionsSourceApplicationKey);
               gCalls.push_back("launch " + (url ? *url->asString() : std::string("-")) + " " +
                                (source ? *source->asString() : std::string("-")));
               return true;
             });
    b.method(app::applicationOpenURLSourceApplication,
             [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const std::optional<std::string>& source,
                const pf::Plist&) -> bool {
               // The source is optional and logs as "-" when absent; the last argument is ignored.
               gCalls.push_back("open " + url.absoluteString() + " " + source.value_or("-"));
               return true;
             });
    return b.build();
  }();
  return cls;
}

class ApplicationTest : public ::testing::Test {
 protected:
  // The tests compare the log as a whole, so an entry left from an earlier test would fail them.
  void SetUp() override { gCalls.clear(); }
  std::unique_ptr<lwtest::InProcessApp> makeApp(lwtest::InProcessAppOptions options = {}) {
    // The peer that claims the clientapp scheme: without it canOpenURL and openURL would have no
    // target on the device.
    options.otherApps.push_back({"com.example.client", {"clientapp"}, {}});
    // A test's own schemes win; hostapp is filled in just when it names none.
    if (options.urlSchemes.empty()) options.urlSchemes = {"hostapp"};
    return std::make_unique<lwtest::InProcessApp>(std::move(options));
  }
};

// Walks one application through its transitions and checks three views of them: the delegate's
// log, the notifications and the shared-application lookup.
TEST_F(ApplicationTest, LifeCycleReachesTheDelegateWithTheRightStates) {
  auto app = makeApp();
  // The local keeps the delegate alive for the test, since the application does not retain it.
  pf::Id delegate = pf::classCreateInstance(loggingDelegateClass());
  auto application = app->launch(delegate);
  EXPECT_EQ(application, pf::msg::UIApplication::sharedApplication(pf::lookUpClass("UIApplication")));
  EXPECT_EQ(delegate, application->delegate());
  std::vector<std::string> notes;
  auto center = pf::NotificationCenter::defaultCenter();
  // No name is given, so the observer takes whatever this application posts. It is registered
  // after the launch, so launch notifications are not in the count. With no queue given, the block
  // runs as part of the post, which is why nothing is drained before the checks.
  pf::Id token = center->addObserver(std::nullopt, application, nullptr,
                                     [&](const pf::Id& n) { notes.push_back(pf::msg::NSNotification::name(n)); });
  application->becomeActive();
  application->resignActive();
  application->enterBackground();
  application->enterForeground();
  application->becomeActive();
  application->terminate();
  // "did" calls see the new state, "will" calls the old one (0 active, 1 inactive, 2 background).
  EXPECT_EQ((std::vector<std::string>{"launch - -", "applicationDidBecomeActive:0", "applicationWillResignActive:0",
                                      "applicationDidEnterBackground:2", "applicationWillEnterForeground:2",
                                      "applicationDidBecomeActive:0", "applicationWillTerminate:0"}),
            gCalls);
  // Six transitions were made since the observer was added, with one notification each.
  EXPECT_EQ(6u, notes.size());
  EXPECT_EQ(pf::UIApplicationWillTerminateNotification, notes.back());
  // The block holds a reference to the local notes, so it has to be removed before the test ends.
  // The becomeActive() that follows shows that it is gone: the count stays at six.
  center->removeObserver(token);
  application->becomeActive();
  EXPECT_EQ(6u, notes.size());
}

// The principal class has to exist, descend from UIApplication and, where a required class is set,
// be that class or a subclass of it. So the subclass passes when UIApplication is required, while
// UIApplication fails when the subclass is.
TEST_F(ApplicationTest, PrincipalClassMustBeAnApplicationAndTheRequiredOne) {
  // Has to be registered before the rows run, because the configuration refers to classes by name.
  static pf::Class* subclass = pf::ClassBuilder("TestLanternwayApplication", "UIApplication").build();
  (void)subclass;
  struct Case {
    const char* principal;
    // Empty means that no particular class is required.
    const char* required;
    bool ok;
  } cases[] = {
      {"UIApplication", "", true},
      {"TestLanternwayApplication", "TestLanternwayApplication", true},
      {"TestLanternwayApplication", "UIApplication", true},
      {"UIApplication", "TestLanternwayApplication", false},
      {"NSObject", "", false},
      {"NoSuchClass", "", false},
  };
  for (const auto& c : cases) {
    lwtest::InProcessAppOptions options;
    options.principalClassName = c.principal;
    // Each row needs a new process, because main() makes an application once and throws on the
    // next call.
    lwtest::InProcessApp app(options);
    // Has to be set before main(), which checks the principal class against it.
    const_cast<pf::AppProcessConfig&>(app.process().config()).requiredPrincipalClass = c.required;
    if (c.ok) {
      auto application = pf::Application::main();
      EXPECT_EQ(c.principal, pf::objectGetClassName(application.get()));
      EXPECT_THROW(pf::Application::main(), pf::AppProcessError);  // only one
    } else {
      // NSObject exists but is no application, and NoSuchClass cannot be found; both are refused
      // in the same way as the missing subclass.
      EXPECT_THROW(pf::Application::main(), pf::AppProcessError) << c.principal;
    }
  }
}

// Follows one URL through an accepted opening, a scripted refusal and the removal of the target
// app, and checks the completions against the target's mailbox.
TEST_F(ApplicationTest, OpeningURLsFollowsTheDeviceAndItsScript) {
  auto app = makeApp();
  pf::Id delegate = pf::classCreateInstance(loggingDelegateClass());
  auto application = app->launch(delegate);
  application->becomeActive();
  auto url = *pf::URL::parse("clientapp://checkIn?x=1");
  EXPECT_TRUE(application->canOpenURL(url));
  // No app on this device claims mailto, so the answer is no although the URL itself parses.
  EXPECT_FALSE(application->canOpenURL(*pf::URL::parse("mailto:a@b.c")));

  std::vector<bool> results;
  application->openURL(url, {}, [&](bool ok) { results.push_back(ok); });
  EXPECT_TRUE(results.empty());  // completions come on the main queue
  pf::drainMainQueue();
  EXPECT_EQ(std::vector<bool>{true}, results);
  // An accepted opening ends as an entry in the target's mailbox, with the opener's bundle
  // identifier as its source. Peeking leaves the entry there, and the last check of this test
  // counts it again.
  auto waiting = pf::URLMailbox(app->deviceRoot()).peek("com.example.client").value();
  ASSERT_EQ(1u, waiting.size());
  EXPECT_EQ("clientapp://checkIn?x=1", waiting[0].url);
  EXPECT_EQ("com.example.host", waiting[0].sourceApplication);

  // The refusal applies to both forms of the call: the one with a completion reports false later,
  // the older one returns false at once.
  EXPECT_TRUE((app->device().scriptOpenURL("clientapp", pf::OpenURLOutcome::Refused)).ok());
  application->openURL(url, {}, [&](bool ok) { results.push_back(ok); });
  EXPECT_FALSE(pf::msg::UIApplication::openURL(application, url));
  // With the peer gone nobody claims the scheme, so canOpenURL turns false for the same URL that
  // it accepted above.
  EXPECT_TRUE((app->device().setAppPresent("com.example.client", false)).ok());
  EXPECT_FALSE(application->canOpenURL(url));
  application->openURL(url, {}, [&](bool ok) { results.push_back(ok); });
  pf::drainMainQueue();
  // The first result is from the accepted opening, the second from the scripted refusal, the third
  // from the absent app. The older call has no completion and adds nothing.
  EXPECT_EQ((std::vector<bool>{true, false, false}), results);
  // Still the one URL from the first opening: neither a refused opening nor one without a target
  // leaves anything in the mailbox.
  EXPECT_EQ(1u, pf::URLMailbox(app->deviceRoot()).peek("com.example.client")->size());
}

// Checks when opening a URL moves the opener to the background, what its completion sees at that
// moment, and how a URL sent back brings it to the front again.
TEST_F(ApplicationTest, AHandOverToAnotherAppSendsTheOpenerAwayAndAURLBringsItBack) {
  auto app = makeApp();
  pf::Id delegate = pf::classCreateInstance(loggingDelegateClass());
  auto application = app->launch(delegate);
  application->becomeActive();
  // Drops the entries of launch and activation, which are not part of what the rows compare.
  gCalls.clear();
  const auto url = *pf::URL::parse("clientapp://checkIn?x=1");
  const auto state = [&] { return application->state(); };
  // Each row starts one opening. Its completion pushes a word if state and result are as expected
  // and "?" if not, and calls holds the delegate log the opening should leave.
  struct Row {
    const char* name;
    std::function<void(std::vector<std::string>& completions)> open;
    std::vector<std::string> calls;
  } rows[] = {
      {"a refused opening changes nothing",
       [&](auto& completions) {
         ASSERT_TRUE(app->device().scriptOpenURL("clientapp", pf::OpenURLOutcome::Refused).ok());
         application->openURL(url, {}, [&](bool ok) {
           completions.push_back(state() == pf::ApplicationState::Active && !ok ? "active" : "?");
         });
       },
       {}},
      {"a URL of its own scheme keeps it in front",
       [&](auto& completions) {
         // The app is its own target here: its delegate gets the URL with its own identifier as
         // the source, and no transition is logged.
         application->openURL(*pf::URL::parse("hostapp://self"), {},
                              [&](bool ok) { completions.push_back(ok ? "active" : "?"); });
       },
       {"open hostapp://self com.example.host"}},
      {"the completion of a hand-over finds it in the background",
       [&](auto& completions) {
         // Replaces the Refused outcome that the first row scripted for this scheme.
         ASSERT_TRUE(app->device().scriptOpenURL("clientapp", pf::OpenURLOutcome::Opened).ok());
         application->openURL(url, {}, [&](bool ok) {
           completions.push_back(state() == pf::ApplicationState::Background && ok ? "background" : "?");
         });
       },
       {"applicationWillResignActive:0", "applicationDidEnterBackground:2"}},
  };
  // The rows share one application and depend on their order: the last one leaves it in the
  // background, while the earlier ones expect it in front.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    gCalls.clear();
    std::vector<std::string> completions;
    row.open(completions);
    // Waits for the completion as well as the calls, since either may come last. The first row
    // expects no calls and so waits for its completion alone.
    EXPECT_TRUE(lwtest::waitUntil([&] { return !completions.empty() && gCalls.size() >= row.calls.size(); }));
    // Runs what is still queued, so that a surplus call or a second completion shows up in the
    // exact comparisons below.
    pf::drainMainQueue();
    EXPECT_EQ(gCalls, row.calls);
    EXPECT_EQ(completions.size(), 1u);
    EXPECT_NE(completions.front(), "?");
  }
  // What follows tests the way back, which means something only if the app really is in the
  // background.
  ASSERT_EQ(state(), pf::ApplicationState::Background);
  gCalls.clear();
  // The answer brings it to the front: foreground, the URL, active.
  EXPECT_TRUE(
      pf::URLMailbox(app->deviceRoot()).deposit("com.example.host", {"hostapp://answer", "com.example.client"}).ok());
  EXPECT_TRUE(lwtest::waitUntil([] { return gCalls.size() == 3; }));
  EXPECT_EQ(gCalls,
            (std::vector<std::string>{"applicationWillEnterForeground:2", "open hostapp://answer com.example.client",
                                      "applicationDidBecomeActive:0"}));
  // The old call, without a completion, leaves the app where it is: the
  // caller follows the transitions (a confirmation may come first).
  gCalls.clear();
  // The scheme is still scripted as Opened, so the call succeeds; the checks after the drain show
  // that no transition followed.
  EXPECT_TRUE(pf::msg::UIApplication::openURL(application, url));
  pf::drainMainQueue();
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(state(), pf::ApplicationState::Active);
}

// Covers three ways in for a URL: waiting in the mailbox at launch, arriving in it while the app
// runs, and handed over by a direct call.
TEST_F(ApplicationTest, URLsToItselfArriveWhileRunningAndAtLaunch) {
  auto app = makeApp();
  EXPECT_TRUE(
      (pf::URLMailbox(app->deviceRoot()).deposit("com.example.host", {"hostapp://early", "com.example.client"})).ok());
  pf::Id delegate = pf::classCreateInstance(loggingDelegateClass());
  auto application = app->launch(delegate);
  // A URL that waited is seen twice: first in the launch options, then as an open call of its own.
  EXPECT_EQ((std::vector<std::string>{"launch hostapp://early com.example.client",
                                      "open hostapp://early com.example.client"}),
            gCalls);
  // A URL that arrives while the app runs comes through the Darwin notification on the main queue.
  EXPECT_TRUE(
      (pf::URLMailbox(app->deviceRoot()).deposit("com.example.host", {"hostapp://later", "com.example.client"})).ok());
  EXPECT_TRUE(lwtest::waitUntil([] { return gCalls.size() == 3; }));
  EXPECT_EQ("open hostapp://later com.example.client", gCalls.back());
  // Handed over directly, as the system does.
  EXPECT_TRUE(application->openIncomingURL(*pf::URL::parse("hostapp://direct"), "com.example.client"));
  // Checked without a drain or a wait, because the direct call reaches the delegate before it
  // returns.
  EXPECT_EQ("open hostapp://direct com.example.client", gCalls.back());
}

TEST_F(ApplicationTest, EventsTasksAndExitHook) {
  auto app = makeApp();
  // An application may run without a delegate; nothing below needs one.
  auto application = app->launch(nullptr);
  application->sendTouch(pf::TouchPhase::Began);
  application->sendTouch(pf::TouchPhase::Ended);
  EXPECT_EQ(2u, application->handledEvents());

  int expired = 0;
  // The handler should run once, on expiry. The returned identifier is what ends the task later,
  // and the count of running tasks is back at zero after that.
  auto task = pf::msg::UIApplication::beginBackgroundTask(application, [&] { ++expired; });
  EXPECT_NE(pf::UIBackgroundTaskInvalid, task);
  EXPECT_EQ(1u, application->runningBackgroundTasks());
  application->expireBackgroundTasks();
  EXPECT_EQ(1, expired);
  pf::msg::UIApplication::endBackgroundTask(application, task);
  EXPECT_EQ(0u, application->runningBackgroundTasks());

  // A value that exitProcess(0) cannot produce, so the check shows that the hook really ran.
  int exitStatus = -1;
  // With the hook set, exitProcess returns to the test instead of ending the test program.
  app->process().setExitHook([&](int status) { exitStatus = status; });
  pf::exitProcess(0);
  EXPECT_EQ(0, exitStatus);
}

}  // namespace

namespace {

// A delegate that refuses custom keyboards and records what it was asked.
struct KeyboardPolicyDelegate : pf::Object {
  // One entry per question, so its size also tells how often the delegate was asked.
  std::vector<std::string> asked;
  bool allow = false;
  // native ties the class to this struct, so that the handler gets self with its type and can
  // reach asked and allow directly.
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("TestKeyboardPolicyDelegate")
            .native<KeyboardPolicyDelegate>()
            .method(pf::msg::UIApplicationDelegate::applicationShouldAllowExtensionPointIdentifier,
                    [](KeyboardPolicyDelegate* self, pf::Sel, const pf::Id& app, const std::string& point) {
                      EXPECT_EQ(pf::Application::shared(), app);
                      self->asked.push_back(point);
                      return self->allow;
                    })
            .build();
    return cls;
  }
};

// The delegate is asked at each pick and its answer is not remembered: the same delegate refuses
// first, then allows once its flag is changed, and has two entries by then.
TEST_F(ApplicationTest, PickingACustomKeyboardAsksTheDelegateByItsExtensionPoint) {
  auto app = makeApp();
  auto delegate = pf::make<KeyboardPolicyDelegate>();
  auto application = app->launch(delegate);
  EXPECT_FALSE(application->userPicksCustomKeyboard());
  delegate->allow = true;
  EXPECT_TRUE(application->userPicksCustomKeyboard());
  EXPECT_EQ((std::vector<std::string>{"com.apple.keyboard-service", "com.apple.keyboard-service"}), delegate->asked);

  // A delegate that does not answer the question leaves the keyboard allowed.
  auto silent = pf::make<pf::Object>();  // the application does not retain its delegate
  application->setDelegate(silent);
  EXPECT_TRUE(application->userPicksCustomKeyboard());
  // Still two entries: after the switch the earlier delegate is no longer asked.
  EXPECT_EQ(2u, delegate->asked.size());
}

}  // namespace
