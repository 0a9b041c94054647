// The mistakes a host-app developer makes, each answered with a clear line
// or error instead of silence: starting before set-up, an app without its
// "lw<bundle identifier>" URL scheme, a delegate the app does not keep, a
// getter before readiness, set-up and start off the main thread, a second
// start and a device folder that cannot be used.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "EngineDoubles.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/host/FaultInjectingEnv.h"
#include "platform/runtime/ClassBuilder.h"

namespace {

namespace facade = lw::msg::Lanternway;

pf::Class* lanternwayClass() { return Lanternway::runtimeClass(); }

// What the SDK or the platform answered: its log lines and what it raised.
struct Answer {
  std::string log;
  std::string raised;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string joined(const pf::SystemLogCapture& log) {
  std::string out;
  for (const std::string& line : log.lines()) out += line + "\n";
  return out;
}

// One host app on its device, set up and started as the row says, then
// made active; its delegate kept or dropped.
struct HostApp {
  bool withOwnScheme = true;
  bool setUp = true;
  bool start = true;
  int starts = 1;
  bool offMainThread = false;  // set-up and start from another thread
  bool keepDelegate = true;
  std::function<void(const pf::Id& facade, Answer&)> then = nullptr;
};

Answer run(const HostApp& row) {
  lwtest::RecordingCompanions companions;
  lwtest::InProcessAppOptions options = lwtest::engineAppOptions(true, "LanternwayUIApplication");
  if (!row.withOwnScheme) options.urlSchemes.clear();
  lwtest::InProcessApp app(options);
  Answer answer;
  pf::SystemLogCapture log;
  auto delegate = lwtest::TestDelegate::make(std::shared_ptr<lwtest::Journal>(&companions.journal(), [](auto*) {}));
  static pf::Class* appDelegateClass = pf::ClassBuilder("MisuseTestAppDelegate").build();
  const pf::Id appDelegate = pf::classCreateInstance(appDelegateClass);
  auto application = app.launch(appDelegate);
  try {
    auto setUpAndStart = [&] {
      if (row.setUp) facade::initWithDelegate(lanternwayClass(), delegate);
      if (!row.keepDelegate) delegate.reset();
      // Sent to nil when the SDK was not set up, as [[Lanternway sharedInstance] start...] is.
      for (int i = 0; row.start && i < row.starts; ++i)
        facade::startWithLaunchOptions(facade::sharedInstance(lanternwayClass()), pf::PlistDictionary());
    };
    if (row.offMainThread) {
      std::thread other(setUpAndStart);
      other.join();
    } else {
      setUpAndStart();
    }
    application->becomeActive();
    pf::drainMainQueue();
    if (row.then) row.then(facade::sharedInstance(lanternwayClass()), answer);
  } catch (const pf::Exception& e) {
    answer.raised = e.name() + ": " + e.reason();
  }
  if (auto facade = Lanternway::shared()) facade::stop(facade);
  pf::drainMainQueue();
  answer.log = joined(log);
  return answer;
}

// An app process on a device whose state cannot be read: every lock of the
// device folder is refused as an unwritable folder refuses it.
Answer startOnUnusableDevice() {
  lwtest::TempDevice device;
  EXPECT_TRUE(device->installApp({"com.example.host", {"lwcom.example.host"}, {}}));
  pf::FaultInjectingEnv env;
  pf::ScopedEnv use(env);
  env.refuseLocks(true, EACCES);
  Answer answer;
  try {
    pf::AppProcessConfig config;
    config.device = device.shared();
    config.bundleIdentifier = "com.example.host";
    pf::AppProcess::start(config);
    pf::AppProcess::end();
  } catch (const pf::AppProcessError& e) {
    answer.raised = e.what();
  }
  answer.raised += "\n@" + device.root().string();
  return answer;
}

struct Mistake {
  const char* name;
  std::function<Answer()> make;
  const char* expected;  // in the log, or in what was raised
  bool raised = false;
};

TEST(HostAppMistakes, EachGetsAClearAnswer) {
  const Mistake mistakes[] = {
      {"started before set-up", [] { return run({.setUp = false}); },
       "[Lanternway:Error] The app became active, but Lanternway was never set up (a message sent to "
       "[Lanternway sharedInstance] before +initWithDelegate: goes to nil)."},
      {"set up, never started", [] { return run({.start = false}); },
       "[Lanternway:Error] The app became active, but Lanternway was set up but never started. Call "
       "+[Lanternway initWithDelegate:] and then startWithLaunchOptions:"},
      {"no lw<bundle identifier> URL scheme", [] { return run({.withOwnScheme = false}); },
       "[Lanternway:Error] No app on the device answers the URL scheme \"lwcom.example.host\", so the client app's "
       "check-in answers cannot reach this app and it never becomes ready. Give the app this URL scheme when it is "
       "installed on the device (the installed app's URL schemes)."},
      {"set up off the main thread", [] { return run({.offMainThread = true}); },
       "[Lanternway:Error] +initWithDelegate: was called on a thread other than the main thread. Set up and start "
       "Lanternway on the main thread."},
      {"started off the main thread", [] { return run({.offMainThread = true}); },
       "[Lanternway:Error] startWithLaunchOptions: was called on a thread other than the main thread."},
      {"started twice", [] { return run({.starts = 2}); },
       "[Lanternway:Error] startWithLaunchOptions: has already been called. startWithLaunchOptions: should only be "
       "called once per app launch."},
      {"delegate not kept",
       [] {
         return run({.keepDelegate = false, .then = [](const pf::Id& facade, Answer&) {
                       EXPECT_FALSE(facade::lanternwayDelegate(facade));
                       EXPECT_FALSE(facade::lanternwayDelegate(facade));
                     }});
       },
       "[Lanternway:Error] The lanternwayDelegate is gone: Lanternway holds its delegate weakly and the app did not "
       "keep it"},
      {"getter before readiness",
       [] { return run({.then = [](const pf::Id& facade, Answer&) { facade::authState(facade); }}); },
       "LWPropertyAccessException: Method -[Lanternway_impl authState] called before Lanternway is ready. Wait for "
       "lanternwayIsReady: before reading the policies.",
       true},
      {"device folder unusable", startOnUnusableDevice, "cannot be used: ", true},
  };
  for (const Mistake& mistake : mistakes) {
    SCOPED_TRACE(mistake.name);
    const Answer answer = mistake.make();
    const std::string& where = mistake.raised ? answer.raised : answer.log;
    EXPECT_NE(where.find(mistake.expected), std::string::npos) << where;
  }
}

// The device's answer names its folder and the cause, not a missing app.
TEST(HostAppMistakes, AnUnusableDeviceFolderIsNamedWithItsCause) {
  const Answer answer = startOnUnusableDevice();
  const std::string root = answer.raised.substr(answer.raised.rfind('@') + 1);
  EXPECT_NE(answer.raised.find("the device folder " + root + " cannot be used: "), std::string::npos) << answer.raised;
  EXPECT_NE(answer.raised.find("Permission denied"), std::string::npos) << answer.raised;
  EXPECT_EQ(answer.raised.find("is not installed"), std::string::npos) << answer.raised;
}

// Each answer comes once, and correct use hears none of them.
TEST(HostAppMistakes, CorrectUseHearsNoneAndALostDelegateIsToldOnce) {
  const Answer correct = run({});
  EXPECT_EQ(correct.log.find("[Lanternway:Error]"), std::string::npos) << correct.log;
  const Answer lost = run({.keepDelegate = false, .then = [](const pf::Id& facade, Answer&) {
                             facade::lanternwayDelegate(facade);
                             facade::lanternwayDelegate(facade);
                           }});
  EXPECT_EQ(occurrences(lost.log, "lanternwayDelegate is gone"), 1u) << lost.log;
}

// A second start is refused: the app starts once and is decorated once.
TEST(HostAppMistakes, ASecondStartDoesNotStartAgain) {
  const Answer twice = run({.starts = 2});
  EXPECT_EQ(occurrences(twice.log, "Starting. Library version"), 1u) << twice.log;
  EXPECT_EQ(occurrences(twice.log, "has already been called"), 1u) << twice.log;
}

// Set-up and start off the main thread still work, as before.
TEST(HostAppMistakes, SetUpOffTheMainThreadStillStarts) {
  const Answer off = run({.offMainThread = true, .then = [](const pf::Id& facade, Answer&) {
                            EXPECT_TRUE(facade::lanternwayDelegate(facade));
                          }});
  EXPECT_EQ(occurrences(off.log, "Starting. Library version"), 1u) << off.log;
  EXPECT_TRUE(off.raised.empty()) << off.raised;
}

}  // namespace
