// Set-up, start, stop and readiness of the engine, with its companions
// doubled (EngineDoubles.h).

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "EngineDoubles.h"
#include "base/LWDirectory.h"
#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/keymaster/FirstUnlockRace.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
using lwtest::Journal;

// Class messages such as set-up go to this class object; instance messages go to what
// Lanternway::shared() returns, which is null before set-up and after a stop.
pf::Class* facadeClass() { return Lanternway::runtimeClass(); }

// The wrapper's set-up: no application-class check, the passcode extension off.
void wrapperSetUp(const pf::Id& delegate) {
  wrapperPrivate::initPrivateWithDelegateVersion(facadeClass(), delegate, std::nullopt);
}

// Only for text known to parse: the result is dereferenced without a check.
pf::URL url(const std::string& text) { return *pf::URL::parse(text); }

// Gives each test its own companions, app and delegate but neither launches the app nor sets the
// engine up, so a test can change options, companions or stored state first. The usual order is
// launch(), then wrapperSetUp(), then journal().clear() when only later calls matter.
class EngineTest : public ::testing::Test {
 protected:
  // The options come in as a parameter because app_ takes them at construction; a derived fixture
  // can so change the bundle before anything reads it.
  explicit EngineTest(lwtest::InProcessAppOptions options = lwtest::engineAppOptions()) : app_(std::move(options)) {}
  // The engine is a process-wide singleton, and a set-up while one exists is refused, so a test
  // that left it running would spoil the next. The main queue is drained after the stop so that
  // callbacks already queued still find the delegate and the journal alive.
  void TearDown() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
  }
  std::shared_ptr<pf::Application> launch() { return app_.launch(delegate_); }
  // The delegate writes into the companions' own journal, which puts its callbacks and the
  // companions' calls into one order. The shared pointer has an empty deleter because companions_
  // owns the journal; the delegate must therefore not use it after the fixture is gone. With
  // minimal set, the delegate lacks the optional log level method.
  std::shared_ptr<lwtest::TestDelegate> makeDelegate(bool minimal = false) {
    return lwtest::TestDelegate::make(std::shared_ptr<Journal>(&companions_.journal(), [](Journal*) {}), minimal);
  }
  Journal& journal() { return companions_.journal(); }

  // Declared first because the initialiser of delegate_ reads the journal from it; members are
  // destroyed in reverse, so the journal also outlives the delegate and the app.
  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  std::shared_ptr<lwtest::TestDelegate> delegate_ = makeDelegate();
};

std::string llcaPath() { return Lanternway_impl::lastCheckinAttemptFilePath(); }

// --- First launch against second launch -----------------------------------------

TEST_F(EngineTest, FirstLaunchCleansInOrderAndASecondLaunchCleansNothing) {
  launch();
  const std::string account = "com.example.host";
  // Puts two keychain items and one file in place, the things a first launch must remove. It is
  // run before each of the two set-ups, so the second round can show that the same items survive.
  // An ASSERT in here leaves only the lambda, not the test.
  auto seed = [&] {
    ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(
        pf::ByteView(std::string_view("x")), kLWLastCheckinAttemptService, account, pf::kSecAttrAccessibleAlways));
    ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(
        pf::ByteView(std::string_view("y")), kLWHasSSKeysInKeychainService, account, pf::kSecAttrAccessibleAlways));
    ASSERT_TRUE(pf::FileManager::defaultManager()->createFile(llcaPath(), nullptr));
  };
  seed();
  // The key master is cleaned after both stores: its item is still there when
  // the report store cleans.
  bool keymasterItemAtReportsClean = false;
  LWEngineCompanions c;
  // Both hooks hold references to locals of this test, so they must not run once its body has
  // returned.
  c.cleanReportsOnFirstLaunch = [&] {
    journal().add("reports.clean");
    keymasterItemAtReportsClean =
        LWKeychain::lw_dataFromKeychainWithService(kLWHasSSKeysInKeychainService, account).has_value();
  };
  c.cleanConfigurationsOnFirstLaunch = [&] { journal().add("configurations.clean"); };
  // A copy of the installed doubles with just the two clean-ups replaced; installing c itself
  // would drop the other companions.
  auto current = LWEngineCompanions::current();
  current.cleanReportsOnFirstLaunch = c.cleanReportsOnFirstLaunch;
  current.cleanConfigurationsOnFirstLaunch = c.cleanConfigurationsOnFirstLaunch;
  LWEngineCompanions::install(current);

  pf::SystemLogCapture log;
  wrapperSetUp(delegate_);
  EXPECT_TRUE(log.contains("App launching for the first time."));
  // Checked before the comparison below, which an absent entry could satisfy: with -1 for absent
  // and the reports cleaned at index 0, 0 == -1 + 1 would hold.
  ASSERT_GE(journal().indexOf("configurations.clean"), 0);
  // The + 1 asks for more than order: nothing may be recorded between the two clean-ups.
  EXPECT_EQ(journal().indexOf("reports.clean"), journal().indexOf("configurations.clean") + 1);
  // Taken while the reports were being cleaned, when the item still had to be there; the next line
  // finds it gone, so the key master's clean-up ran in between.
  EXPECT_TRUE(keymasterItemAtReportsClean);
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService(kLWHasSSKeysInKeychainService, account));
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, account));
  EXPECT_FALSE(pf::FileManager::defaultManager()->fileExists(llcaPath()));
  auto defaults = pf::UserDefaults::standard();
  // The first launch is remembered as a date. It stays in the defaults across the stop below,
  // unlike the engine, so the next set-up is no longer a first launch.
  EXPECT_TRUE(pf::msg::NSUserDefaults::objectForKey(defaults, kLWFirstLaunchKey).isDate());
  // Stored inverted: first time YES is NO on disk.
  EXPECT_FALSE(pf::msg::NSUserDefaults::boolForKey(defaults, kLWFirstTimeCheckinKey));
  EXPECT_TRUE(impl::firstTimeCheckin(Lanternway_impl::shared()));

  // Without this stop the second set-up would be refused as already done, and the test would pass
  // without trying a second launch.
  facade::stop(Lanternway::shared());
  journal().clear();
  seed();
  impl::setFirstTimeCheckin(nullptr, false);  // to nil: nothing
  // The first round's line is still captured and would make the next check fail.
  log.clear();
  wrapperSetUp(delegate_);
  EXPECT_FALSE(log.contains("App launching for the first time."));
  // The counts are unsigned, so a sum of zero means that neither clean-up ran.
  EXPECT_EQ(journal().count("configurations.clean") + journal().count("reports.clean"), 0u);
  EXPECT_TRUE(LWKeychain::lw_dataFromKeychainWithService(kLWHasSSKeysInKeychainService, account));
  EXPECT_TRUE(LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, account));
  EXPECT_TRUE(pf::FileManager::defaultManager()->fileExists(llcaPath()));
}

// Compares whole lists, not single entries, so an added, missing or moved step in set-up or stop
// fails here. Each protocol class is unregistered right before it is registered, and stop removes
// them in reverse: the Chromium one is registered last and leaves first.
TEST_F(EngineTest, SetUpBuildsItsCompanionsInOrderAndStopUndoesThem) {
  launch();
  wrapperSetUp(delegate_);
  const auto built = journal().entries();
  const std::vector<std::string> expectedSetUp = {
      "logger.setDelegate",
      "logger.setActivityReader",
      "unregister:LWClientTLSProtocol",
      "register:LWClientTLSProtocol",
      "unregister:LWTunnelingURLProtocol",
      "register:LWTunnelingURLProtocol",
      "unregister:LWCertURLProtocol",
      "register:LWCertURLProtocol",
      "unregister:LWChromiumURLProtocol",
      "register:LWChromiumURLProtocol",
      "swizzle:NSURLSessionConfiguration,UIActivityViewController,UIDocumentInteractionController,"
      "UIDocumentMenuViewController,UIDocumentPickerViewController,UITextView,UIWebView,WKWebView,"
      "MFMailComposeViewController,UITableView,UICollectionView,UIPasteboard",
      "swizzle:UIDragInteraction,UIDropInteraction,UIDocumentBrowserViewController"};
  std::vector<std::string> setUp;
  // rfind(prefix, 0) looks only at the start of the entry: it gives 0, which is false, when the
  // entry begins with the prefix, and npos, which is true, when it does not. An entry is kept only
  // if it begins with none of the three prefixes.
  for (const auto& e : built)
    if (e.rfind("configurations.", 0) && e.rfind("reports.", 0) && e.rfind("network.logLevel", 0)) setUp.push_back(e);
  EXPECT_EQ(setUp, expectedSetUp);
  // The bus reports to the engine itself, not to the facade or to the app's delegate.
  EXPECT_EQ(companions_.bus()->delegate(), Lanternway_impl::shared());

  journal().clear();
  facade::stop(Lanternway::shared());
  const std::vector<std::string> expectedStop = {"store.willExit",  // a pending save is written before anything stops
                                                 "logger.stop",
                                                 "unregister:LWChromiumURLProtocol",
                                                 "unregister:LWCertURLProtocol",
                                                 "unregister:LWTunnelingURLProtocol",
                                                 "unregister:LWClientTLSProtocol",
                                                 "swizzle.off",
                                                 "bus.stop",
                                                 "restore",
                                                 "unblur"};
  std::vector<std::string> stopped;
  // The same prefix test as above: log level notes to the networking are left out of the
  // comparison, and the level itself is checked below.
  for (const auto& e : journal().entries())
    if (e.rfind("network.logLevel", 0)) stopped.push_back(e);
  EXPECT_EQ(stopped, expectedStop);
  EXPECT_EQ(companions_.bus()->delegate(), nullptr);
  // Stop must clear both singletons, the facade's and the engine's; one left behind would block or
  // confuse the next set-up.
  EXPECT_EQ(Lanternway::shared(), nullptr);
  EXPECT_EQ(impl::sharedInstance(Lanternway_impl::runtimeClass()), nullptr);
  EXPECT_EQ(LWLog::logLevel(), LWLogLevelStatus);
}

// Drag and drop and the document browser are exchanged from system 11.0 only.
TEST_F(EngineTest, SetUpExchangesDragAndDropFromSystemElevenOnly) {
  launch();
  // Only the first pair spells out its type; the braces of the second are converted to it.
  for (const auto& [version, expected] : {std::pair<const char*, bool>{"10.3", false}, {"11.0", true}}) {
    SCOPED_TRACE(version);
    // The version must be changed before set-up, since that is when the classes are exchanged.
    ASSERT_TRUE(app_.device().setSystemVersion(version).ok());
    journal().clear();
    wrapperSetUp(delegate_);
    EXPECT_EQ(journal().count("swizzle:UIDragInteraction,UIDropInteraction,UIDocumentBrowserViewController"),
              expected ? 1u : 0u);
    // The long list is exchanged on both versions; only the short one depends on the system.
    EXPECT_EQ(
        journal().count("swizzle:NSURLSessionConfiguration,UIActivityViewController,UIDocumentInteractionController,"
                        "UIDocumentMenuViewController,UIDocumentPickerViewController,UITextView,UIWebView,WKWebView,"
                        "MFMailComposeViewController,UITableView,UICollectionView,UIPasteboard"),
        1u);
    // Each round needs an engine of its own, and a set-up while one exists is ignored.
    facade::stop(Lanternway::shared());
  }
}

// --- Facade rules ------------------------------------------------------------

TEST_F(EngineTest, FacadeBeforeSetUpAndAfterStopAnswersNothing) {
  launch();
  // The class getter gives null here instead of building an engine on demand.
  EXPECT_EQ(facade::sharedInstance(facadeClass()), nullptr);
  pf::SystemLogCapture log;
  EXPECT_EQ(pf::msg::NSObject::init(pf::msg::NSObject::alloc(facadeClass())), nullptr);
  EXPECT_TRUE(log.contains("Lanternway cannot be instantiated directly."));
  // A null delegate is logged and refused without an exception, and no facade is left behind.
  facade::initWithDelegate(facadeClass(), nullptr);
  EXPECT_TRUE(log.contains("+initWithDelegate: lanternwayDelegate must not be nil."));
  EXPECT_EQ(Lanternway::shared(), nullptr);

  wrapperSetUp(delegate_);
  auto first = Lanternway_impl::shared();
  // A second set-up is logged and otherwise ignored: the first engine stays, and so does the first
  // delegate, although another one was passed.
  wrapperSetUp(makeDelegate());
  EXPECT_TRUE(log.contains("+initWithDelegate: has already been called."));
  EXPECT_EQ(Lanternway_impl::shared(), first);
  EXPECT_EQ(facade::lanternwayDelegate(Lanternway::shared()), delegate_);
  auto facade = Lanternway::shared();
  facade::stop(facade);
  // The facade kept by this test outlives its engine. With no engine behind it, authState answers
  // 0 and does not raise; with an engine that is merely not ready it raises, as the next test
  // shows.
  EXPECT_EQ(facade::authState(facade), 0);
  EXPECT_FALSE(facade::isReady(facade));
  // Lets go of the stopped engine before a new one is set up. The new facade must start out not
  // ready, taking nothing over from the old one.
  first.reset();
  wrapperSetUp(delegate_);
  EXPECT_NE(Lanternway::shared(), nullptr);
  EXPECT_FALSE(facade::isReady(Lanternway::shared()));
}

// Before readiness the calls fall into three kinds: authState raises, isReady and
// secureServicesAvailability answer false and 0, and an acknowledgement such as configApplied is
// dropped without an entry.
TEST_F(EngineTest, GettersRaiseBeforeReadyWhileOthersAnswer) {
  launch();
  wrapperSetUp(delegate_);
  auto facade = Lanternway::shared();
  try {
    facade::authState(facade);
    FAIL() << "no exception";
  } catch (const pf::Exception& e) {
    // The name and the reason are compared in full, so changing the wording of the exception fails
    // this test.
    EXPECT_EQ(e.name(), "LWPropertyAccessException");
    EXPECT_EQ(e.reason(),
              "Method -[Lanternway_impl authState] called before Lanternway is ready. Wait for lanternwayIsReady: "
              "before reading the policies.");
  }
  EXPECT_FALSE(facade::isReady(facade));
  // Asked here on the thread that saw the exception and again below on another one. The second
  // call has to take the engine lock, so a lock left held by the exception would block it.
  EXPECT_EQ(facade::secureServicesAvailability(facade), 0);
  // The engine lock was released as the exception passed: another thread takes it.
  std::async(std::launch::async, [&] { return facade::secureServicesAvailability(facade); }).get();
  facade::configApplied(facade, LWPOLICY_APPLIED, std::nullopt);
  EXPECT_EQ(journal().count("state:105=1"), 0u);
}

// Asking for the passcode extension requires a delegate of the private protocol, which the test
// delegate does not declare. The refusal comes as an exception halfway through set-up, so the
// facade, the engine and the bus's delegate must all be undone.
TEST_F(EngineTest, DelegateOfTheWrongProtocolRefusesSetUpAndLeavesNothingBehind) {
  launch();
  try {
    wrapperPrivate::initPrivateWithDelegateUsePasscodeExtension(facadeClass(), delegate_, true);
    FAIL() << "no exception";
  } catch (const pf::Exception& e) {
    EXPECT_EQ(e.name(), kLWUnableToStartException);
    EXPECT_EQ(e.reason(), "lanternwayDelegate object class is not conforming to LanternwayDelegatePrivate protocol.");
  }
  EXPECT_EQ(Lanternway::shared(), nullptr);
  EXPECT_EQ(Lanternway_impl::shared(), nullptr);
  // The refused engine is not left as the bus's delegate.
  EXPECT_EQ(companions_.bus()->delegate(), nullptr);
  // The ordinary set-up works right after the refusal, so no half-built state blocks it.
  facade::initWithDelegate(facadeClass(), delegate_);
  EXPECT_NE(Lanternway::shared(), nullptr);
}

// --- Start refusals ----------------------------------------------------------

struct StartCase {
  const char* name;
  // True sets up through initWithDelegate, which makes start check the application class; false
  // goes through the wrapper, which leaves that check out.
  bool watchDelegate;
  bool withResources;
  // The text is compared with the exception's reason and also looked for in the log line.
  const char* refusal;  // nullptr: starts
};

// Not built on EngineTest: the app's options depend on the row, so each test makes its own
// companions and app. There is no TearDown to stop the engine, and the test has to do it itself.
class EngineStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(EngineStartTest, RefusesOrStarts) {
  const StartCase& c = GetParam();
  lwtest::RecordingCompanions companions;
  lwtest::InProcessApp app(lwtest::engineAppOptions(c.withResources));
  // The delegate gets a separate journal, so its callbacks cannot shift the indexes checked in the
  // companions' journal.
  auto delegate = lwtest::TestDelegate::make(std::make_shared<Journal>());
  app.launch(delegate);
  if (c.watchDelegate) {
    facade::initWithDelegate(facadeClass(), delegate);
  } else {
    wrapperSetUp(delegate);
  }
  // Drops the entries of set-up, so that index 0 below is the first thing start does.
  companions.journal().clear();
  pf::SystemLogCapture log;
  auto facade = Lanternway::shared();
  if (c.refusal) {
    try {
      facade::startWithLaunchOptions(facade, {});
      // ADD_FAILURE and not FAIL, which would return at once and skip the stop at the end, leaving
      // the singleton to the next row.
      ADD_FAILURE() << "no exception";
    } catch (const pf::Exception& e) {
      EXPECT_EQ(e.name(), "Lanternway unable to start");
      EXPECT_EQ(e.reason(), c.refusal);
    }
    EXPECT_TRUE(log.contains(std::string("Lanternway is unable to start because ") + c.refusal));
    // A refusal comes before any work: the delegate is not decorated and no configurations are
    // read.
    EXPECT_EQ(companions.journal().count("decorate"), 0u);
    EXPECT_EQ(companions.journal().count("bus.readConfigurations"), 0u);
  } else {
    facade::startWithLaunchOptions(facade, {});
    // The delegate is decorated first and the configurations are read right after it, so callbacks
    // from that reading already meet a decorated delegate.
    EXPECT_EQ(companions.journal().indexOf("decorate"), 0);
    EXPECT_EQ(companions.journal().indexOf("bus.readConfigurations"), 1);
  }
  EXPECT_TRUE(log.contains("Starting. Library version: "));
  // Needed after a refused start as well: the engine exists from set-up on, whether or not it
  // started.
  facade::stop(facade);
}

// The first two rows differ only in the set-up road: the same plain application is refused when it
// is watched and starts under the wrapper. The row without resources uses the wrapper, so the
// class check cannot refuse first and hide the missing bundle.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineStartTest,
    ::testing::Values(StartCase{"PlainApplicationWatched", true, true,
                                "[UIApplication sharedApplication] is not an instance of LanternwayUIApplication."},
                      StartCase{"PlainApplicationUnderTheWrapper", false, true, nullptr},
                      StartCase{"NoResourceBundle", false, false,
                                "LanternwayResources.bundle was not found in the app."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Readiness -----------------------------------------------------------------

TEST_F(EngineTest, ReadyOnceAndAfterThePolicyCallbacksOfTheImport) {
  launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  auto facade = Lanternway::shared();
  // What the first import does before readiness: its policy callbacks go to
  // the main queue.
  pf::mainQueue()->async(
      [this, facade] { lw::msg::LanternwayDelegate::pasteboardPolicyChanged(delegate_, facade, 1); });
  // Two notices before the main queue has run and a third after the delegate was told must
  // together give a single ready callback.
  impl::notifyLanternwayReadyState(engine);
  impl::notifyLanternwayReadyState(engine);
  // The engine counts as ready at once, while the delegate hears of it through the main queue. Its
  // callback therefore lands behind the pasteboard callback queued above, which is the order
  // checked below.
  EXPECT_TRUE(impl::isReady(engine));
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return journal().count("ready") > 0; }));
  impl::notifyLanternwayReadyState(engine);
  // The condition is never true, so the loop runs for its whole allowance and a second ready
  // callback would have the chance to arrive.
  pf::runMainLoopUntil([] { return false; }, 1, 0.2);
  EXPECT_EQ(journal().count("ready"), 1u);
  EXPECT_LT(journal().indexOf("pasteboard:1"), journal().indexOf("ready"));
  // Readiness also stores a date, and a run that was once ready counts as one to start again.
  EXPECT_TRUE(pf::msg::NSUserDefaults::objectForKey(pf::UserDefaults::standard(), kLWFirstCheckinKey).isDate());
  EXPECT_TRUE(impl::shouldStartLanternway(Lanternway_impl::runtimeClass()));
}

// A thread of the URL loading system waiting for readiness: it locks the
// condition it got, waits while the engine is neither ready nor stopped, and
// unlocks that same condition.
std::future<bool> waitForReadiness(const std::shared_ptr<Lanternway_impl>& engine, std::atomic<bool>& waiting) {
  // Fetched on the caller's thread before the task starts, because a stop takes the condition away
  // from the engine. The task's own shared pointer keeps the condition valid for the wait and for
  // the unlock.
  std::shared_ptr<pf::Condition> condition = impl::lanternwayisReadyCondition(engine);
  // A strong pointer here would keep a stopped engine alive for as long as the thread waits.
  std::weak_ptr<Lanternway_impl> weak = engine;
  return std::async(std::launch::async, [condition, weak, &waiting] {
    condition->lock();
    // Set while the condition is locked. When the caller sees it, the waiter keeps the lock until
    // wait() releases it, so a notifier that takes the lock cannot slip in between the check and
    // the wait. The flag is held by reference and must outlive the task.
    waiting = true;
    // There are three ways out: the engine is gone, it is ready, or a stop has taken its condition
    // away. It is asked again after each wake-up, so a wake-up without cause goes back to waiting.
    auto done = [&] {
      auto e = weak.lock();
      return !e || impl::isReady(e) || !impl::lanternwayisReadyCondition(e);
    };
    while (!done()) condition->wait();
    condition->unlock();
    // Asked anew after the unlock, since being woken does not say why: true after readiness, false
    // after a stop or when the engine is gone.
    auto e = weak.lock();
    return e && impl::isReady(e);
  });
}

class EngineReadyWaiters : public EngineTest {};

TEST_F(EngineReadyWaiters, WokenByReadiness) {
  launch();
  wrapperSetUp(delegate_);
  // Declared before the future, so it is destroyed after it. A future from std::async waits for
  // its task when destroyed, so the task never writes to a dead flag.
  std::atomic<bool> waiting{false};
  auto woken = waitForReadiness(Lanternway_impl::shared(), waiting);
  while (!waiting) std::this_thread::yield();
  impl::notifyLanternwayReadyState(Lanternway_impl::shared());
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(woken.get());
  // Lets the queued ready callback run while the delegate and the journal still exist.
  EXPECT_TRUE(pf::runMainLoopUntil([&] { return journal().count("ready") == 1; }));
}

TEST_F(EngineReadyWaiters, WokenByStop) {
  launch();
  wrapperSetUp(delegate_);
  std::atomic<bool> waiting{false};
  auto woken = waitForReadiness(Lanternway_impl::shared(), waiting);
  while (!waiting) std::this_thread::yield();
  // Stop must wake the waiters too; a thread of the URL loading system would otherwise wait for a
  // readiness that no longer comes.
  facade::stop(Lanternway::shared());
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(woken.get());
}

// --- Stop keeps the engine alive ---------------------------------------------------

TEST_F(EngineTest, StopKeepsTheEngineAliveUntilItsLastStep) {
  launch();
  wrapperSetUp(delegate_);
  std::weak_ptr<Lanternway_impl> weak = Lanternway_impl::shared();
  bool aliveAtRestore = false;
  bool singletonGoneAtRestore = false;
  auto current = LWEngineCompanions::current();
  // Hooks that do nothing except report from restoreObject. In the stop order checked above,
  // restore is the ninth of ten steps, so what the probe sees there is the state near the end of
  // the stop.
  struct Probe final : LWEngineHooks {
    std::function<void()> atRestore;
    void swizzleClasses(const std::vector<std::string>&) override {}
    void disableSwizzling() override {}
    pf::Id decorateObject(const pf::Id& d) override { return d; }
    pf::Id restoreObject(const pf::Id& d) override {
      atRestore();
      return d;
    }
  };
  // The engine took its companions at set-up; swap the hooks it holds.
  auto probe = std::make_shared<Probe>();
  // Holds weak by reference: when weak is pointed at the second engine below, the probe looks at
  // that one. The first stop still uses the old hooks and does not reach the probe.
  probe->atRestore = [&] {
    aliveAtRestore = !weak.expired();
    singletonGoneAtRestore = Lanternway_impl::shared() == nullptr;
  };
  // Set up again with the probe in place.
  facade::stop(Lanternway::shared());
  current.hooks = probe;
  LWEngineCompanions::install(current);
  wrapperSetUp(delegate_);
  weak = Lanternway_impl::shared();
  // The temporary strong pointer ends with this statement. The bare pointer stays valid because
  // the singleton still owns the engine up to the call of stop.
  Lanternway_impl* engine = weak.lock().get();
  pf::SystemLogCapture log;
  // Sent to the bare engine: nothing but the engine itself keeps it alive.
  impl::stop(engine);
  // With the singleton gone the engine has lost its last outside owner, yet it is still alive at
  // that step, so stop must hold the engine itself until it returns.
  EXPECT_TRUE(singletonGoneAtRestore);
  EXPECT_TRUE(aliveAtRestore);
  // The hold ends with the call: the engine is freed once stop returns, so nothing else kept it.
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log.contains("Stopped."));
}

// --- A bad URL before the first check-in -------------------------------------------

struct BadURLCase {
  const char* name;
  bool atLaunch;  // the launch URL at start, else a URL while running
  // Whether the bus takes the URL as its own; while running, this is also what applicationOpenURL
  // returns.
  bool taken;
  int code;  // 0: no error
  bool fromClientApp;
  // Zero means that the app has not yet checked in successfully.
  std::uint64_t lastCheckin;
  bool unauthorizes;
};

// Builds its own companions and app for each row, like EngineStartTest, and so also stops the
// engine itself.
class EngineBadFirstURL : public ::testing::TestWithParam<BadURLCase> {};

TEST_P(EngineBadFirstURL, OnlyTheClientAppsBadAnswerUnauthorizes) {
  const BadURLCase& c = GetParam();
  lwtest::RecordingCompanions companions;
  lwtest::InProcessApp app(lwtest::engineAppOptions());
  auto delegate = lwtest::TestDelegate::make(std::make_shared<Journal>());
  auto application = app.launch(delegate);
  // Scripts the bus's answer before anything is opened. A code of 0 is turned into an empty
  // optional, since the outcome has no error code at all when things went well.
  companions.script().urlOutcome = {c.taken, c.code ? std::optional<int>(c.code) : std::nullopt, "bad",
                                    c.fromClientApp};
  companions.script().lastSuccessfulCheckinSSE = c.lastCheckin;
  wrapperSetUp(delegate);
  auto facade = Lanternway::shared();
  const std::string text = "lwcom.example.host:///appConfigurationsUpdated?fk=AAAA";
  // Kept in step with fromClientApp, so the sender named in the call and the sender the bus
  // reports agree.
  const std::string source = c.fromClientApp ? kLWClientAppBundleIdentifier : "com.example.other";
  if (c.atLaunch) {
    facade::startWithLaunchOptions(facade, {{pf::UIApplicationLaunchOptionsURLKey, text},
                                            {pf::UIApplicationLaunchOptionsSourceApplicationKey, source}});
  } else {
    facade::startWithLaunchOptions(facade, {});
    // The running road starts without a URL first, so the only URL the bus sees is the one opened
    // here.
    EXPECT_EQ(facade::applicationOpenURL(facade, application, url(text), source, pf::Plist()), c.taken);
  }
  // One call on either road: a launch URL must not be handled a second time.
  EXPECT_EQ(companions.journal().count("bus.handleURL:" + text), 1u);
  EXPECT_EQ(companions.journal().count("unauthorize"), c.unauthorizes ? 1u : 0u);
  facade::stop(facade);
}

// The app is unauthorized only if the bus took the URL, it came from the client app, there was no
// successful check-in yet, and the code is -1 or -3. RunningMissingClientKey and RunningNoBusKey
// differ just in -3 against -4, and only the first unauthorizes. LaunchAfterACheckin repeats the
// first row with a check-in time, which is enough to prevent it.
INSTANTIATE_TEST_SUITE_P(Table, EngineBadFirstURL,
                         ::testing::Values(BadURLCase{"LaunchClientBadAnswer", true, true, -1, true, 0, true},
                                           BadURLCase{"LaunchClientGoodAnswer", true, true, 0, true, 0, false},
                                           BadURLCase{"LaunchOtherSender", true, true, -1, false, 0, false},
                                           BadURLCase{"LaunchNoBusKey", true, true, -4, true, 0, false},
                                           BadURLCase{"LaunchForeignScheme", true, false, -2, false, 0, false},
                                           BadURLCase{"LaunchAfterACheckin", true, true, -1, true, 1700000000, false},
                                           BadURLCase{"RunningClientBadAnswer", false, true, -1, true, 0, true},
                                           BadURLCase{"RunningClientGoodAnswer", false, true, 0, true, 0, false},
                                           BadURLCase{"RunningOtherSender", false, true, -1, false, 0, false},
                                           BadURLCase{"RunningNoBusKey", false, true, -4, true, 0, false},
                                           BadURLCase{"RunningMissingClientKey", false, true, -3, true, 0, true},
                                           BadURLCase{"RunningAfterACheckin", false, true, -1, true, 1700000000,
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, TheLeastBusRefusesASenderThatIsNotTheClientApp) {
  launch();
  // Drops the recording doubles, so that the bus asked below is the library's default one.
  LWEngineCompanions::reset();
  const LWBusURLOutcome other = LWEngineCompanions::current().sharedBus()->handleURL(
      url("lwcom.example.host:///appConfigurationsUpdated"), "com.evil");
  // Taken means only that the scheme is the app's own. The wrong sender still gives an error,
  // while the foreign scheme below is not taken at all and gets another code.
  EXPECT_TRUE(other.taken);
  EXPECT_FALSE(other.fromClientApp);
  EXPECT_EQ(other.errorCode, LWHandleURLErrorInvalidURL);
  const LWBusURLOutcome foreign = LWEngineCompanions::current().sharedBus()->handleURL(url("https://x/"), "com.evil");
  EXPECT_FALSE(foreign.taken);
  EXPECT_EQ(foreign.errorCode, LWHandleURLErrorInvalidScheme);
}

TEST_F(EngineTest, TheDebugLineOfAnSDKURLNamesParametersWithoutTheirValues) {
  auto application = launch();
  wrapperSetUp(delegate_);
  // The line looked for is logged at debug level. The level is shared by the process; the stop in
  // TearDown puts it back to Status.
  LWLog::setLogLevel(LWLogLevelDebug);
  pf::SystemLogCapture log;
  // One marker serves as the value of both parameters, so a single search finds either of them in
  // the log.
  const std::string secret = "c2ZyxIFpMYRcbH4xKFunHku3FXErmLpsbY2iqUD7FA7cuB4eWKOs";
  facade::applicationOpenURL(
      Lanternway::shared(), application,
      url("lwcom.example.host:///appConfigurationsUpdated?clientPubKey=" + secret + "&ak=" + secret),
      std::string(kLWClientAppBundleIdentifier), pf::Plist());
  bool found = false;
  for (const auto& line : log.lines()) {
    // Each captured line is searched, not just the one about the URL, so a value written out by
    // some other step fails as well.
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    if (line.find("Open URL lwcom.example.host:///appConfigurationsUpdated?clientPubKey=") != std::string::npos) {
      EXPECT_NE(line.find("with source application com.quorvane.fieldhand"), std::string::npos) << line;
      // The name of the first parameter is part of the text searched for above; here the second
      // must be present too, which shows that only the values were taken out.
      found = line.find("&ak=") != std::string::npos;
    }
  }
  EXPECT_TRUE(found);
  // An SDK URL tells the delegate that the app is active again.
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("didBecomeActiveFromLanternway"), 1u);
}

// --- Derived keys --------------------------------------------------------------------

TEST_F(EngineTest, DerivedKeysFillExactlyAThirtyTwoByteBuffer) {
  // The buffer form takes exactly 32 bytes: a shorter buffer does not compile.
  static_assert(
      std::is_same_v<
          std::decay_t<decltype(facade::derivedAppKey)>,
          pf::Message<std::optional<pf::Error>(std::array<std::uint8_t, 32>*, const std::optional<std::string>&)>>);
  // Both calls have the same type, which lets the table further down treat them alike.
  static_assert(std::is_same_v<decltype(facade::derivedAppKey), decltype(facade::derivedSharedKey)>);
  launch();
  wrapperSetUp(delegate_);
  auto facade = Lanternway::shared();
  LWDerivedKeyBuffer buffer;
  // A filling that no step here writes, so that a failed call which touched even one byte shows
  // up.
  buffer.fill(0xEE);
  std::optional<pf::Error> error = facade::derivedAppKey(facade, &buffer, std::string("files"));
  // The key master has not been unlocked yet, which gives code 1; the empty identifier below gives
  // code 6 although the key master is unlocked by then.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "LWErrorDomain");
  EXPECT_EQ(error->code(), 1);
  for (auto b : buffer) ASSERT_EQ(b, 0xEE);

  // Two different keys, so that a call using the wrong one gives a different HMAC and fails.
  const pf::Bytes appKey(32, 0x11), sharedKey(32, 0x22);
  LWKeymaster::sharedInstance().unlockWithAppKey(appKey, sharedKey);
  error = facade::derivedAppKey(facade, &buffer, std::string(""));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 6);
  for (auto b : buffer) ASSERT_EQ(b, 0xEE);

  // HMAC-SHA256 of the key over "HOSTUN" + the identifier, by OpenSSL itself.
  const struct {
    // The rows refer to the message objects and to the two keys without copying them, so both keys
    // must outlive the table.
    const pf::Message<std::optional<pf::Error>(LWDerivedKeyBuffer*, facade::OptS)>& message;
    const pf::Bytes& key;
  } cases[] = {{facade::derivedAppKey, appKey}, {facade::derivedSharedKey, sharedKey}};
  for (const auto& c : cases) {
    // An empty result means success; the returned optional holds an error only on failure.
    EXPECT_FALSE(c.message(facade, &buffer, std::string("files")));
    unsigned char expected[32];
    unsigned int length = 0;
    // The prefix and the identifier are joined with nothing between them: "HOSTUN" and "files"
    // give these eleven bytes.
    const std::string input = "HOSTUNfiles";
    HMAC(EVP_sha256(), c.key.data(), static_cast<int>(c.key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected, &length);
    ASSERT_EQ(length, 32u);
    EXPECT_EQ(0, std::memcmp(expected, buffer.data(), 32));
  }
  // The key master is shared by the whole process, so it is left locked, as the first half of this
  // test needs to find it.
  LWKeymaster::sharedInstance().lock();
}

// --- Log level ---------------------------------------------------------------------

TEST_F(EngineTest, ALevelChangeReachesTheNetworkingAndADelegateThatListens) {
  launch();
  wrapperSetUp(delegate_);
  pf::drainMainQueue();
  // Set-up also reports a log level, so its entries are removed before the change is counted.
  journal().clear();
  LWLog::setLogLevel(LWLogLevelVerbose);
  // Checked before the main queue runs, so the networking is told within setLogLevel itself; the
  // delegate's call is looked for only after draining.
  EXPECT_EQ(journal().count("network.logLevel:4"), 1u);
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("logLevel:4"), 1u);

  // A delegate without the optional method is not sent it.
  facade::setLanternwayDelegate(Lanternway::shared(), makeDelegate(true));
  LWLog::setLogLevel(LWLogLevelInfo);
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("network.logLevel:3"), 1u);
  EXPECT_EQ(journal().count("logLevel:3"), 0u);
  // Puts the shared level back, so that later tests do not run at Info.
  LWLog::setLogLevel(LWLogLevelStatus);
}

}  // namespace

namespace {

// The key master tells the engine of lock changes while holding its own
// lock; the engine takes its lock before the key master's (stop, the auth
// change). Both roads at once must neither deadlock nor invert the order.
class EngineLockOrder : public EngineTest {
 protected:
  // The launched engine, set up by the wrapper.
  std::shared_ptr<Lanternway_impl> launchEngine() {
    launch();
    wrapperSetUp(delegate_);
    return Lanternway_impl::shared();
  }
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  const pf::Bytes key = pf::Bytes(32, 0x33);
};

// The first part sets both roads against each other many times; the second holds the engine lock
// for certain while a notice is sent. A deadlock shows as a wait that runs out.
TEST_F(EngineLockOrder, KeyMasterNoticesNeverWaitForTheEngineLock) {
  auto engine = launchEngine();
  auto unlocker = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i) {
      // In this race only this thread unlocks and only the other one locks, so a key master seen
      // as locked is still locked when it is unlocked.
      if (keymaster.isLocked()) keymaster.unlockWithAppKey(key, key);
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Takes the engine lock first and the key master's inside it, the order a stop uses.
    pf::Synchronized guard(engine.get());
    if (!keymaster.isLocked()) keymaster.lock();
  }
  ASSERT_EQ(unlocker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The race may end either way; the second part needs a locked key master for its unlock to have
  // an effect.
  if (!keymaster.isLocked()) keymaster.lock();

  // Whoever holds the engine lock, an unlock on another thread (the keychain
  // road runs on a global queue) finishes, notice included.
  std::future<void> unlock;
  {
    pf::Synchronized guard(engine.get());
    // The future is declared outside the block on purpose. Its destructor waits for the task, so
    // inside the block it would wait while the engine lock is still held. This way the guard goes
    // first, and an unlock stuck on the lock fails the check below and then finishes.
    unlock = std::async(std::launch::async, [&] { keymaster.unlockWithAppKey(key, key); });
    EXPECT_EQ(unlock.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  unlock.get();
  keymaster.lock();
  // Runs what the lock changes queued while the fixture is still whole.
  pf::drainMainQueue();
}

// The engine answers the first first-unlock key under its lock, and a holder
// of that lock may lock the key master meanwhile (the stop): the notice must
// not keep the key master's lock while it waits for the engine's.
TEST_F(EngineLockOrder, FirstUnlockNoticeNeverHoldsTheKeyMasterWhileItWaits) {
  auto engine = launchEngine();
  keymaster.unlockWithAppKey(key, key);
  // The engine answers only the first such key, so the race means something only while none has
  // been received.
  ASSERT_FALSE(keymaster.haveFirstUnlockKey());
  // The callback sets the stop side's lock order: whatever the helper passes as inside runs with
  // the engine lock held.
  keystest::raceFirstUnlockAgainstAStop(keymaster, key, [&](auto&& inside) {
    pf::Synchronized guard(engine.get());
    inside();
  });
  // Both sides must have taken effect: the stop locked the key master, and the first-unlock key
  // that arrived meanwhile was not lost.
  EXPECT_TRUE(keymaster.isLocked());
  EXPECT_TRUE(keymaster.haveFirstUnlockKey());
  pf::drainMainQueue();
}

}  // namespace

namespace {

TEST_F(EngineTest, HostCallsReachTheirCompanionsAndAcknowledgementsWaitForReadiness) {
  launch();
  wrapperSetUp(delegate_);
  auto facade = Lanternway::shared();
  auto engine = Lanternway_impl::shared();
  journal().clear();
  facade::allowLocalCachingForTunneledRequests(facade, true);
  wrapperPrivate::enableChromiumHTTPStack(facade);
  wrapperPrivate::clearCookies(facade);
  facade::displayMessage(facade, std::string("hello"));
  // A message without text is dropped: the list below has a single displayMessage entry.
  facade::displayMessage(facade, std::nullopt);
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"network.cache:on", "network.chromium:on",
                                                           "network.clearCookies", "bus.displayMessage:hello"}));
  EXPECT_TRUE(impl::useCachingForURLRequests(engine));
  EXPECT_TRUE(wrapperPrivate::isChromiumStackEnabled(facade));
  // Raises because the engine is not ready. The count of one further down belongs to the second
  // call, so this one had no effect on the access control.
  EXPECT_THROW(facade::enableAppExtensionSupport(facade), pf::Exception);

  impl::notifyLanternwayReadyState(engine);
  facade::enableAppExtensionSupport(facade);
  pf::SystemLogCapture log;
  // This value is logged and not passed on, so no state:103=0 appears; LWPOLICY_APPLIED for the
  // same policy is recorded as state:103=1.
  facade::authStateApplied(facade, LWPOLICY_UNSUPPORTED, std::nullopt);
  EXPECT_TRUE(log.contains("Application called -authStateApplied:message: with LWPOLICY_UNSUPPORTED."));
  facade::authStateApplied(facade, LWPOLICY_APPLIED, std::nullopt);
  facade::printPolicyApplied(facade, 7, std::string("x"));
  EXPECT_EQ(journal().count("accessControl.enable"), 1u);
  EXPECT_EQ(journal().count("state:103=0"), 0u);
  EXPECT_EQ(journal().count("state:103=1"), 1u);
  EXPECT_EQ(journal().count("state:102=7"), 1u);

  // Set to false first, so that the value after retire shows that retire itself turned it back.
  impl::setFirstTimeCheckin(engine, false);
  facade::retire(facade);
  EXPECT_TRUE(impl::firstTimeCheckin(engine));
  pf::runMainLoopUntil([&] { return journal().count("ready") == 1; });
}

// The app may end in the background or terminate: a pending policy save is
// written then; the life-cycle calls reach the bus, the store and the
// networking, and the wrapper's exit calls answer from them.
TEST_F(EngineTest, BackgroundForegroundTerminateAndExitReachTheirCompanions) {
  auto app = launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  journal().clear();
  impl::applicationDidEnterBackground(engine, app);
  // The whole list is compared: the bus is told first and the save follows, with nothing else
  // recorded.
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"bus.didEnterBackground", "store.willExit"}));
  journal().clear();
  impl::applicationWillEnterForeground(engine, app);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{"bus.didEnterForeground"});
  journal().clear();
  impl::applicationWillTerminate(engine, app);
  // Counts and not the whole list, because the resign-active road adds entries of its own.
  EXPECT_EQ(journal().count("store.willExit"), 1u);
  EXPECT_EQ(journal().count("network.cleanup"), 1u);
  EXPECT_EQ(journal().count("bus.writeReports"), 1u) << "the resign-active road runs first";
  // The networking is cleaned up last, once the reports are written and the store has saved.
  EXPECT_LT(journal().indexOf("bus.writeReports"), journal().indexOf("network.cleanup"));
  EXPECT_LT(journal().indexOf("store.willExit"), journal().indexOf("network.cleanup"));
  journal().clear();
  impl::willExit(engine);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{"store.willExit"});
  // The answer comes from the bus each time it is asked, as the change of the script below shows.
  EXPECT_TRUE(impl::isReadyToTerminate(engine));
  companions_.script().readyToTerminate = false;  // no bus key, or a check-in pending
  EXPECT_FALSE(impl::isReadyToTerminate(engine));
}

// Blurring follows the administrator's switch; a late set-up's clean-up runs
// the become-active road, which unblurs; without a first check-in and without
// the client app the engine is not to be started.
TEST_F(EngineTest, BlurSwitchLateInitCleanupAndWhetherToStart) {
  auto app = launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  auto& script = companions_.script();
  journal().clear();
  // No switch is configured yet, and the screen is blurred: blurring is on unless it is turned off
  // explicitly.
  impl::blurScreen(engine);
  EXPECT_EQ(journal().count("blur"), 1u);
  script.internalAppConfig = pf::Plist(pf::PlistDictionary{{"QV_LW_ENABLE_SCREEN_BLURRING", pf::Plist(false)}});
  pf::SystemLogCapture log;
  impl::blurScreen(engine);
  // Still one, from the first call; the second only logged why it did nothing.
  EXPECT_EQ(journal().count("blur"), 1u);
  EXPECT_EQ(log.count("[Lanternway:Status] Blurring is explicitly disabled by admin."), 1u);

  // Not due for a check-in: becoming active unblurs.
  LWAuthSchedule schedule;
  schedule.authState = LWAUTHSTATE_AUTHORIZED;
  schedule.checkinIntervalSecs = 3600;
  // Attempt and success are both set to now, so with an interval of 3600 seconds the next check-in
  // is an hour away and none is handed over.
  schedule.lastCheckinAttemptSSE = schedule.lastSuccessfulCheckinSSE = static_cast<std::uint64_t>(pf::Clock::now());
  script.authSchedule = schedule;
  journal().clear();
  app->becomeActive();
  impl::cleanupAfterLateInit(engine);
  pf::drainMainQueue();
  // The journal was cleared before becomeActive, so a count of one covers both calls: the
  // become-active road ran once in all.
  EXPECT_EQ(journal().count("analytics.begin"), 1u);
  EXPECT_EQ(journal().count("unblur"), 1u);

  EXPECT_TRUE(impl::shouldStartLanternway(Lanternway_impl::runtimeClass()));  // the client app is there
  ASSERT_TRUE(app_.device().setAppPresent(kLWClientAppBundleIdentifier, false).ok());
  // With the client app removed and no first readiness stored, there is nothing to check in with.
  EXPECT_FALSE(impl::shouldStartLanternway(Lanternway_impl::runtimeClass()));
  impl::setLanternwayFirstReadyTime(Lanternway_impl::runtimeClass());
  EXPECT_TRUE(impl::shouldStartLanternway(Lanternway_impl::runtimeClass())) << "checked in once: no client needed";
}

// Becoming active unblurs unless a check-in request was handed over; with a
// passcode policy only while the activity logger runs (a pending check-in
// does not count there), without one only while no check-in is pending.
TEST_F(EngineTest, BecomingActiveUnblursUnlessACheckinWasHandedOverOrTheLoggerIsIdle) {
  // The rows pair up the cases that are easy to confuse. With a pending check-in, "no policy"
  // stays blurred while "passcode required, logger running" unblurs; with an idle logger,
  // "passcode required" stays blurred while "passcode not required" unblurs.
  struct Row {
    const char* name;
    // Empty means no passcode policy at all; false is a policy that does not ask for a passcode,
    // and the rows expect both to behave alike.
    std::optional<bool> passcodeRequired;
    bool due;  // no auth configuration yet: a check-in request is handed over
    bool pending;
    bool loggerActive;
    bool unblurs;
  } rows[] = {
      {"no policy, not due", std::nullopt, false, false, true, true},
      {"no policy, check-in handed over", std::nullopt, true, false, true, false},
      {"no policy, check-in pending", std::nullopt, false, true, true, false},
      {"passcode not required, check-in pending", false, false, true, true, false},
      {"passcode not required, not due", false, false, false, false, true},
      {"passcode required, logger running", true, false, false, true, true},
      {"passcode required, logger running, check-in pending", true, false, true, true, true},
      {"passcode required, logger idle", true, false, false, false, false},
      {"passcode required, check-in handed over", true, true, false, true, false},
  };
  auto app = launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  auto& script = companions_.script();
  app->becomeActive();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LWAuthSchedule schedule;
    schedule.authState = LWAUTHSTATE_AUTHORIZED;
    schedule.checkinIntervalSecs = 3600;
    schedule.lastCheckinAttemptSSE = schedule.lastSuccessfulCheckinSSE = static_cast<std::uint64_t>(pf::Clock::now());
    // Without a schedule the engine has no auth configuration and asks for a check-in; with the
    // one above, whose check-in is just done, it does not.
    script.authSchedule = row.due ? std::nullopt : std::optional<LWAuthSchedule>(schedule);
    script.passcodeRequirement = row.passcodeRequired;
    script.checkInPending = row.pending;
    script.loggerActive = row.loggerActive;
    journal().clear();
    impl::applicationDidBecomeActive(engine, app);
    // The main queue is drained before counting, so work that was queued there is counted in this
    // row and not in the next.
    pf::drainMainQueue();
    // Only a check-in that is due reaches the bus; one that is merely pending is not requested
    // again.
    EXPECT_EQ(journal().count("bus.checkin"), row.due ? 1u : 0u);
    EXPECT_EQ(journal().count("logger.start"), row.passcodeRequired.value_or(false) ? 1u : 0u);
    EXPECT_EQ(journal().count("unblur"), row.unblurs ? 1u : 0u);
    // Takes the engine back out of the active state, so each row goes through a full activation.
    impl::applicationWillResignActive(engine, app);
  }
}

// Reports that could not be sealed (no bus key yet) stay in the store:
// neither a resign-active nor a check-in that hands them to such a bus
// resets them; once the bus seals them, both do.
TEST_F(EngineTest, ReportsAreResetOnlyWhenTheBusSealedThem) {
  auto app = launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  auto& script = companions_.script();
  script.busHasKey = false;
  journal().clear();
  impl::applicationWillResignActive(engine, app);
  // The reports are offered to the bus even without a key; only the reset depends on whether they
  // were sealed.
  EXPECT_EQ(journal().count("bus.writeReports"), 1u);
  // The request counts as handed over although the reports could not be sealed, so its result must
  // not be taken as leave to reset them.
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  EXPECT_EQ(journal().count("bus.checkin"), 1u);
  EXPECT_EQ(journal().count("reports.reset"), 0u);
  script.busHasKey = true;
  impl::applicationWillResignActive(engine, app);
  EXPECT_EQ(journal().count("reports.reset"), 1u);
  EXPECT_TRUE(impl::doCheckinWaitingForResult(engine, false, false));
  // The count goes on from the resign-active above: one reset there and one from this check-in
  // make two.
  EXPECT_EQ(journal().count("reports.reset"), 2u);
}

}  // namespace

namespace {

// A configuration class as the policy model will have them: class methods
// policyName and typeID, an instance answering authState.
class TestConfig : public pf::Object {
 public:
  std::int64_t state = 0;
  // Built once, on first use, and kept in a static, so each call gives the same class object.
  static pf::Class* runtimeClass() {
    static pf::Class* cls =
        pf::ClassBuilder("EngineTestAuthConfig")
            .native<TestConfig>()
            .method(lw::msg::LWConfigurationClass::policyName,
                    [](pf::Class*, pf::Sel) -> std::string { return "Auth"; })
            .method(lw::msg::LWConfigurationClass::typeID, [](pf::Class*, pf::Sel) -> std::int32_t { return 103; })
            .method(impl::authState, [](TestConfig* self, pf::Sel) { return self->state; })
            .build();
    return cls;
  }
};

TEST_F(EngineTest, NotesFromTheConfigurationClasses) {
  launch();
  wrapperSetUp(delegate_);
  auto engine = Lanternway_impl::shared();
  journal().clear();
  // The state and the text come from the class methods: typeID gives the 103 in both entries and
  // policyName gives "Auth". The call below needs no class, only the type number, and records 0
  // for unsupported.
  impl::setStateAppliedInternallyForPolicyClass(engine, TestConfig::runtimeClass());
  impl::setStateUnsupportedForConfigurationOfType(engine, 109);
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{"state:103=1", "message:Lanternway will enforce Auth (103) for com.example.host",
                                      "state:109=0", "message:The application does not support this configuration."}));
  // A null configuration is still passed on as a change.
  impl::appConfigChangedTo(engine, nullptr);
  EXPECT_EQ(journal().count("accessControl.update"), 1u);

  // Unauthorized locks the key master; authorized leaves it.
  const pf::Bytes key(32, 0x44);
  LWKeymaster::sharedInstance().unlockWithAppKey(key, key);
  auto config = pf::objectAs<TestConfig>(pf::msg::NSObject::alloc(TestConfig::runtimeClass()));
  // Set before each notice, since the engine reads authState from the object it is handed. The
  // same object serves twice, and only the value decides whether the key master is locked.
  config->state = LWAUTHSTATE_AUTHORIZED;
  impl::authConfigChangedTo(engine, config);
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked());
  config->state = LWAUTHSTATE_UNAUTHORIZED;
  impl::authConfigChangedTo(engine, config);
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked());
  pf::drainMainQueue();
}

class EngineOpenInOffTest : public EngineTest {
 protected:
  // Static because it is called to build the argument of the base class, before any member of this
  // object exists.
  static lwtest::InProcessAppOptions options() {
    auto o = lwtest::engineAppOptions();
    o.bundle.infoPlist = {{"QV_LANTERNWAY", pf::PlistDictionary{{"QV_LW_PROVIDE_SECURE_OPEN_IN", false}}}};
    return o;
  }
  EngineOpenInOffTest() : EngineTest(options()) {}
};

TEST_F(EngineOpenInOffTest, AnAppThatSwitchedSecureOpenInOffAcknowledgesWithThePrefix) {
  launch();
  facade::initWithDelegate(facadeClass(), delegate_);  // not wrapped
  auto engine = Lanternway_impl::shared();
  EXPECT_TRUE(impl::isOpenInDisabledByDeveloper(engine));
  // Acknowledgements are dropped until the engine is ready, so this must come before the calls
  // that are checked.
  impl::notifyLanternwayReadyState(engine);
  journal().clear();
  // Records state 2 with the bare prefix as its message; the app's own acknowledgement below then
  // gives state 1 with its text "ok" appended to that prefix.
  impl::checkOpenInPolicyState(engine);
  facade::openInPolicyApplied(Lanternway::shared(), LWPOLICY_APPLIED, std::string("ok"));
  EXPECT_EQ(journal().entries(),
            (std::vector<std::string>{
                "state:100=2", "message:Lanternway SDK: App developer has disabled SDK enforcement. ", "state:100=1",
                "message:Lanternway SDK: App developer has disabled SDK enforcement. ok"}));
  pf::runMainLoopUntil([&] { return journal().count("ready") == 1; });
}

}  // namespace

namespace {

namespace net = lw::msg::LanternwayNetworking;

// --- The wrapper's and the help-desk app's calls -------------------------------------

TEST_F(EngineTest, WrapperCallsReachTheEngineAndTheirCompanions) {
  launch();
  wrapperSetUp(delegate_);
  auto facade = Lanternway::shared();
  auto engine = Lanternway_impl::shared();
  auto& script = companions_.script();

  // Asked of the class, so it needs no engine. The "%@" in the results is left as it is, for the
  // caller to fill in.
  const std::set<std::string> prefixes = wrapperPrivate::lwPasteboardTypePrefixes(facadeClass());
  EXPECT_EQ(prefixes, (std::set<std::string>{"com.quorvane.lanternway.datatype.activity",
                                             "com.quorvane.lanternway.configurations.%@",
                                             "com.quorvane.lanternway.Reports.%@", "com.quorvane.lanternway.Logs.%@"}));

  // The tunnelling configuration raises before ready, then is the stored object.
  script.tunnelingConfig = pf::make<pf::Object>();
  try {
    facade::lwTunnelingConfigForDeskrelay(facade);
    FAIL() << "no exception";
  } catch (const pf::Exception& e) {
    EXPECT_EQ(e.name(), "LWPropertyAccessException");
    EXPECT_EQ(e.reason(),
              "Method -[Lanternway_impl lwTunnelingConfigForDeskrelay] called before Lanternway is ready. Wait for "
              "lanternwayIsReady: before reading the policies.");
  }
  impl::notifyLanternwayReadyState(engine);
  // The same object is handed through, not a copy of it.
  EXPECT_EQ(facade::lwTunnelingConfigForDeskrelay(facade), script.tunnelingConfig);

  pf::Id report = pf::make<pf::Object>();
  wrapperPrivate::setPrivateReport(facade, report);
  EXPECT_EQ(impl::privateReport(engine), report);

  journal().clear();
  // Without a pasteboard the answer is null and the companion is not asked; the single entry below
  // belongs to the second call.
  EXPECT_EQ(wrapperPrivate::proxyForPasteboard(facade, nullptr), nullptr);
  pf::Id pasteboard = pf::make<pf::Object>();
  EXPECT_EQ(wrapperPrivate::proxyForPasteboard(facade, pasteboard), pasteboard);
  EXPECT_EQ(journal().entries(), std::vector<std::string>{"pasteboard.proxy"});

  // A run that could not be made is 0 with the Error line; a made one reaches the handler.
  std::vector<std::int64_t> handled;
  auto handler = [&](const pf::Id&, std::int64_t run) { handled.push_back(run); };
  pf::SystemLogCapture log;
  // The script has no diagnostic run yet, so the call reports failure with 0 and the handler stays
  // silent.
  EXPECT_EQ(net::diagnoseTunnelingForURL(facade, url("https://intranet.example/"), handler), 0);
  EXPECT_EQ(log.count("[Lanternway:Error] Failed to create tunneling diagnostic run."), 1u);
  script.diagnosticsRun = 7;
  EXPECT_EQ(net::diagnoseTunnelingForURL(facade, url("https://intranet.example/"), handler), 7);
  EXPECT_EQ(handled, std::vector<std::int64_t>{7});
  // Still the line of the failed call; a run that was made adds none.
  EXPECT_EQ(log.count("[Lanternway:Error] Failed to create tunneling diagnostic run."), 1u);

  // Flipped between two calls to show that the answer is asked for each time and not remembered.
  script.authenticationRequired = true;
  EXPECT_TRUE(wrapperPrivate::isAuthenticationRequired(facade));
  script.authenticationRequired = false;
  EXPECT_FALSE(wrapperPrivate::isAuthenticationRequired(facade));

  facade::stop(facade);
  // A facade without an engine answers each call with its empty value and does not raise.
  EXPECT_EQ(net::diagnoseTunnelingForURL(facade, url("https://intranet.example/"), handler), 0);
  EXPECT_TRUE(wrapperPrivate::getAppInfo(facade).isNull());
  EXPECT_EQ(wrapperPrivate::proxyForPasteboard(facade, pasteboard), nullptr);
}

TEST_F(EngineTest, AppInfoLeavesOutWhatIsMissing) {
  launch();
  wrapperSetUp(delegate_);
  auto facade = Lanternway::shared();
  auto& script = companions_.script();
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  ASSERT_FALSE(keymaster.getPasscodeExtensionFK());
  // With nothing to tell, the result is an empty dictionary; the null value of the test above is
  // kept for a facade whose engine has stopped.
  EXPECT_EQ(wrapperPrivate::getAppInfo(facade), pf::Plist(pf::PlistDictionary{}));

  script.activityPasteboardKey = pf::Bytes(32, 0xA1);
  script.appIcon = pf::Bytes{0x89, 'P', 'N', 'G'};
  script.passcodeExtensionBundleId = "com.quorvane.fieldhand.passcode";
  // Receiving this key is what makes getPasscodeExtensionFK answer; before it the entry is left
  // out.
  keymaster.receiveFirstUnlockKey(pf::Bytes(32, 0x33));
  const auto fk = keymaster.getPasscodeExtensionFK();
  ASSERT_TRUE(fk);
  const pf::Plist info = wrapperPrivate::getAppInfo(facade);
  // Compared as a whole, so a further entry or one under another name fails too.
  EXPECT_EQ(info, pf::Plist(pf::PlistDictionary{{"ActivityPasteboardKey", pf::Bytes(32, 0xA1)},
                                                {"AppIconData", pf::Bytes{0x89, 'P', 'N', 'G'}},
                                                {"PasscodeExtensionBundleId", "com.quorvane.fieldhand.passcode"},
                                                {"PasscodeExtFKData", pf::Bytes(fk->view())}}));
}

// --- Log forms as messages -------------------------------------------------------------

TEST_F(EngineTest, LogFormsAreMessagesThatKeepTheirSpecifiers) {
  // Needs no launched app or engine: these log calls are all made on the class.
  LWLog::setLogLevel(LWLogLevelStatus);
  pf::SystemLogCapture log;
  Lanternway::logAtLevel(LWLogLevelStatus, "%@ holds %d items", std::string("cart"), 3);
  Lanternway::wrapperLogAtLevel(LWLogLevelError, "%s", "wrapped");
  // Outside text is only ever an argument: its specifiers stay text.
  Lanternway::logAtLevel(LWLogLevelWarning, "%@", std::string("100%d %@ %s"));
  // The message form takes an array of ready-made arguments, where the C++ form above takes them
  // directly; both must give the same text.
  const pf::FormatArg args[] = {pf::FormatArg(42)};
  facade::logAtLevelFormatArgs(facadeClass(), LWLogLevelStatus, "answer=%d", args);
  wrapperPrivate::wrapperLogAtLevelFormatArgs(facadeClass(), LWLogLevelStatus, "answer=%d", args);
  // A level above the current one formats nothing.
  int described = 0;
  // The closure runs only when the argument is formatted, so counting its runs shows whether a
  // suppressed line still costs the work.
  Lanternway::logAtLevel(LWLogLevelDebug, "%@", pf::FormatArg::lazyObject([&] {
                           ++described;
                           return std::string("never");
                         }));
  EXPECT_EQ(described, 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Status] cart holds 3 items", "[LanternwayWrapper:Error] wrapped",
                                                   "[Warning] 100%d %@ %s", "[Status] answer=42",
                                                   "[LanternwayWrapper:Status] answer=42"}));
}

TEST_F(EngineTest, FileLoggingSuspensionReachesTheSDKsLogFile) {
  LWLog::setLogLevel(LWLogLevelDebug);
  LWLogFile::enableLoggingToFile();
  // Written before the suspension, so the final check can tell that suspending keeps what the file
  // already holds.
  LWLog::lwLogAtLevel(LWLogLevelStatus, "before the suspension");
  const std::string path = LWLogFile::sharedInstance()->lwLogFilePath();
  ASSERT_FALSE(path.empty());
  auto fileText = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  wrapperPrivate::setLoggingToFileSuspended(facadeClass(), true);
  EXPECT_TRUE(LWLogFile::sharedInstance()->isLoggingToFileSuspended());
  pf::SystemLogCapture capture;
  LWLog::lwLogAtLevel(LWLogLevelStatus, "while suspended");
  // The wrapper's road is tried as well; its formatted text also contains "while suspended", so
  // one search in the file covers both lines.
  Lanternway::wrapperLogAtLevel(LWLogLevelStatus, "wrapper %s", "while suspended");
  // Suspension concerns the file alone: the same line still reaches the system log.
  EXPECT_TRUE(capture.contains("[Lanternway:Status] while suspended"));
  wrapperPrivate::setLoggingToFileSuspended(facadeClass(), false);
  LWLog::lwLogAtLevel(LWLogLevelStatus, "after the suspension");
  // Logging to the file is ended before the file is read back.
  LWLogFile::disableLoggingToFile();

  const std::string text = fileText();
  EXPECT_NE(std::string::npos, text.find("before the suspension")) << text;
  EXPECT_EQ(std::string::npos, text.find("while suspended")) << text;
  EXPECT_NE(std::string::npos, text.find("after the suspension")) << text;
}

}  // namespace
