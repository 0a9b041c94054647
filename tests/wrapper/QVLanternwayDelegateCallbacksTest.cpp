// The wrapper's SDK delegate turning the SDK's callbacks into the wrapped
// app's behaviour: acknowledgements, the configuration without the
// wrapper's keys, the simple ready state, the end of an unauthorized or
// retired app (a retired one's wiped container gets no pending save), the
// dictation block and the pasteboard observer that follows the policy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/LWPolicyValues.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/TextInputMode.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/Window.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LWWrappedApplicationDelegate.h"
#include "wrapper/LanternwayUtil.h"

namespace {

namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace util = cloistra::msg::LanternwayUtil;
namespace appDelegate = pf::msg::UIApplicationDelegate;
namespace responder = pf::msg::UIResponder;
namespace pb = pf::msg::UIPasteboard;
using wrappertest::notes;
using OptS = std::optional<std::string>;

// The two configuration selectors return an optional string that ends up as the last part of the
// SDK's "config" acknowledgement, where no value reads "nil". The state selector returns nothing,
// so a test can see it only through the notes.
inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> kConfigIs{"lanternwayConfigIs:"};
inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> kConfigChangedTo{"lanternwayConfigChangedTo:"};
inline constinit const pf::Message<void(std::int64_t)> kStateChangedTo{"lanternwayStateChangedTo:"};

// An app delegate with the wrapper's three optional methods.
pf::Class* configAwareDelegateClass() {
  // The static makes the class once, on the first call. Later fixtures create new instances of the
  // same class instead of building one more under the same name.
  static pf::Class* cls =
      pf::ClassBuilder("WrapperTestConfigAwareDelegate")
          .method(kConfigIs,
                  [](pf::Object*, pf::Sel, const pf::PlistDictionary& config) -> OptS {
                    // The note holds the number of keys received, which is enough to show whether
                    // the wrapper's own keys were taken out first.
                    notes().push_back("configIs:" + std::to_string(config.size()));
                    // A "bad" key makes the app turn the configuration down. Without it the empty
                    // answer means acceptance.
                    return config.find("bad") ? OptS("refused") : std::nullopt;
                  })
          .method(kConfigChangedTo,
                  [](pf::Object*, pf::Sel, const pf::PlistDictionary& config) -> OptS {
                    notes().push_back("configChangedTo:" + std::to_string(config.size()));
                    // This answer is deliberately never empty: if it reached the SDK, the
                    // acknowledgement would end in "first answer" and not in "nil".
                    return OptS("first answer");
                  })
          .method(kStateChangedTo,
                  [](pf::Object*, pf::Sel, std::int64_t state) { notes().push_back("state:" + std::to_string(state)); })
          .build();
  return cls;
}

class SDKDelegateTest : public ::testing::Test {
 protected:
  // The body runs after the member initializers, so the app delegate already exists when it is
  // passed to the launch.
  SDKDelegateTest() {
    application_ = wrapped_.launch(appDelegate_);
    // Exits are recorded, so a test can go on after the wrapper ends the app and compare the
    // statuses.
    wrapped_.app().process().setExitHook([this](int status) { exits_.push_back(status); });
    // The notes are shared beyond this fixture, and the launch may add some. Each test has to
    // start from an empty list.
    notes().clear();
  }
  pf::Id delegate() { return LanternwayDelegate(); }

  wrappertest::WrappedApp wrapped_;
  // The application holds its delegate weakly.
  pf::Id appDelegate_ = pf::msg::NSObject::new_(configAwareDelegateClass());
  std::shared_ptr<pf::Application> application_;
  std::shared_ptr<wrappertest::FakeSDK> sdk_ = wrappertest::FakeSDK::make();
  std::vector<int> exits_;
};

TEST_F(SDKDelegateTest, ConfigurationsReachTheAppWithoutTheWrappersKeys) {
  const pf::Plist onlyWrapperKeys(
      pf::PlistDictionary{{"QV_LW_WR_ENABLE_LOG_CAPTURE", true}, {"QV_LW_WR_ALLOW_KEYBOARD_DICTATION", true}});
  // With both keys filtered out nothing is left for the app, so neither of its methods runs and
  // the SDK gets no acknowledgement.
  sdkDelegate::configChanged(delegate(), sdk_, onlyWrapperKeys);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(sdk_->calls.empty());

  sdkDelegate::configChanged(delegate(), sdk_,
                             pf::Plist(pf::PlistDictionary{{"a", 1}, {"QV_LW_WR_ENABLE_LOG_CAPTURE", true}}));
  // Two keys go in and one, "a", comes out, hence the 1 in both notes. The change is told before
  // the current configuration.
  EXPECT_EQ(notes(), (std::vector<std::string>{"configChangedTo:1", "configIs:1"}));
  // The acknowledgement carries the second method's empty answer, not the "first answer" of the
  // first.
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:1:nil"}));

  notes().clear();
  sdk_->calls.clear();
  sdkDelegate::configChanged(delegate(), sdk_, pf::Plist(pf::PlistDictionary{{"bad", 1}}));
  // A refusal changes the status from 1 to 2 and passes the app's text on.
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:2:refused"}));

  // At ready only lanternwayConfigIs:, with the filtered configuration (empty
  // before the SDK is ready), and the first state report.
  notes().clear();
  sdk_->calls.clear();
  sdkDelegate::lanternwayIsReady(delegate(), sdk_);
  EXPECT_EQ(notes(), (std::vector<std::string>{"configIs:0", "state:0"}));
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:1:nil"}));
  // Afterwards the state is told only when it changes.
  sdkDelegate::managedPolicyChanged(delegate(), sdk_, 2);
  // The count stays at the two notes from readiness, since policy 2 leaves the reported state as
  // it was.
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(SDKDelegateTest, PolicyCallbacksAreAcknowledgedAsApplied) {
  sdkDelegate::openInPolicyChanged(delegate(), sdk_, 2, {"com.example"});
  sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 2);
  sdkDelegate::printPolicyChanged(delegate(), sdk_, 0);
  // The entries follow the order of the calls. Each has status 1 and no error text, whatever the
  // policy value was.
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"openIn:1:nil", "pasteboard:1:nil", "print:1:nil"}));
}

TEST_F(SDKDelegateTest, AuthStatesEndTheAppAsTheyShould) {
  struct Row {
    const char* name;
    std::int64_t state;
    // The SDK calls expected, in order. An "auth" entry has 1 for a state that was handled and 0
    // for an unknown one.
    std::vector<std::string> calls;
    bool exits;
    std::size_t pendingSaves;
  } rows[] = {
      {"authorized", 1, {"auth:1:hello"}, false, 0},
      {"unknown state", 7, {"auth:0:hello"}, false, 0},
      {"unauthorized", 0, {"auth:1:hello", "display:hello"}, true, 1},
      // Wiped before the message and the end, not acknowledged, and no save
      // into the wiped container.
      {"retired", 2, {"display:hello"}, true, 0},
  };
  // The rows share one fixture, so the calls and exits are cleared for each row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sdk_->calls.clear();
    exits_.clear();
    const std::filesystem::path marker = pf::homeDirectory() / "Other" / "data.txt";
    std::filesystem::create_directories(marker.parent_path());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // callback can wipe it. It is written for each row.
    std::ofstream(marker) << "x";
    // The journal is not cleared between rows. Only the growth from this count belongs to the
    // current row.
    const std::size_t savesBefore = wrapped_.companions().journal().count("store.willExit");
    sdkDelegate::authStateChanged(delegate(), sdk_, row.state, OptS("hello"));
    pf::drainMainQueue();
    EXPECT_EQ(sdk_->calls, row.calls);
    EXPECT_EQ(exits_, row.exits ? std::vector<int>{0} : std::vector<int>{});
    // Only state 2 wipes the container. An unauthorized app ends too, but its file stays.
    EXPECT_EQ(std::filesystem::exists(marker), row.state != 2);
    EXPECT_EQ(wrapped_.companions().journal().count("store.willExit") - savesBefore, row.pendingSaves);
  }
}

TEST_F(SDKDelegateTest, DictationEndsEditingUnlessTheConfigurationAllowsIt) {
  auto window = pf::Window::make();
  pf::msg::UIWindow::makeKeyAndVisible(window);
  // The app delegate has no window property: the wrapper's delegate keeps it.
  appDelegate::setWindow(appDelegate_, window);
  auto text = pf::TextView::make(pf::CGRect::make(0, 0, 100, 40));
  pf::msg::UIView::addSubview(window, text);
  struct Row {
    const char* name;
    bool ready;
    std::optional<bool> allowed;  // "QV_LW_WR_ALLOW_KEYBOARD_DICTATION"
    bool blocked;
  } rows[] = {
      // Before readiness the configuration is not read at all.
      {"not ready", false, true, true},
      {"key absent", true, std::nullopt, true},
      {"dictation refused", true, false, true},
      {"dictation allowed", true, true, false},
  };
  // Readiness is announced once and cannot be taken back here, so the row that is not ready has to
  // come first.
  bool ready = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::PlistDictionary config;
    // An absent value leaves the key out altogether, which is a different case from a stored
    // false.
    if (row.allowed) config.set("QV_LW_WR_ALLOW_KEYBOARD_DICTATION", *row.allowed);
    wrapped_.companions().script().appConfig = pf::Plist(config);
    if (row.ready && !ready) {
      // The authorized policy is scripted before the notification, so it is in place when
      // readiness is handled.
      wrapped_.companions().script().policyValue = LWAUTHSTATE_AUTHORIZED;
      lw::msg::Lanternway_impl::notifyLanternwayReadyState(Lanternway_impl::shared());
      pf::drainMainQueue();
      ready = true;
    }
    // A blocked row takes the focus away, so each row sets it again. Without focus at this point,
    // the check after dictation would prove nothing.
    ASSERT_TRUE(responder::becomeFirstResponder(text));
    // Another keyboard is no reason to end editing.
    pf::TextInputMode::switchCurrentMode("de_DE@sw=QWERTZ;hw=Automatic", "de-DE");
    EXPECT_TRUE(responder::isFirstResponder(text));
    pf::SystemLogCapture log;
    pf::TextInputMode::startDictation();
    pf::drainMainQueue();
    EXPECT_EQ(responder::isFirstResponder(text), !row.blocked);
    EXPECT_EQ(log.contains("[LanternwayWrapper:Status] Attempting to start Dictation. Dismissing the keyboard."),
              row.blocked);
  }
  EXPECT_TRUE(exits_.empty());
}

TEST_F(SDKDelegateTest, ThePasteboardObserverComesAndGoesWithThePolicy) {
  auto util = LanternwayUtil::instance();
  // The local variable has the same name as the namespace alias. Lookup before "::" ignores
  // variables, so both can be used side by side.
  util::setLanternway(util, sdk_);
  sdk_->pasteboardPolicy = 0;  // the utility restores whatever the callbacks told
  const pf::PasteboardItem before{{"public.utf8-plain-text", pf::Bytes{'b'}}};
  const pf::PasteboardItem copied{{"public.utf8-plain-text", pf::Bytes{'c'}}};
  auto general = [] { return pf::Pasteboard::general(); };
  // Whether the utility saw the pasteboard emptied: it then forgets its
  // snapshot, and the restore puts nothing back.
  auto emptyingIsSeen = [&] {
    pb::setItems(general(), pf::PasteboardItems{before});
    util::takeSnapshot(util);
    pb::setItems(general(), pf::PasteboardItems{});
    // Draining here lets a waiting change notice arrive while the pasteboard is still empty,
    // before the next write.
    pf::drainMainQueue();
    // With "c" written, an empty pasteboard at the end can only come from the restore. Unobserved,
    // the snapshot survives and "b" comes back, so the result is false.
    pb::setItems(general(), pf::PasteboardItems{copied});
    util::restoreSnapshot(util);
    return pb::items(general()).empty();
  };
  EXPECT_FALSE(emptyingIsSeen()) << "observed before any policy";
  struct Step {
    const char* name;
    std::function<void()> callback;
    bool observing;
  } steps[] = {
      {"ready under policy 0", [&] { sdkDelegate::lanternwayIsReady(delegate(), sdk_); }, true},
      {"changed to 1", [&] { sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 1); }, false},
      {"changed to 2", [&] { sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 2); }, false},
      {"changed to 0", [&] { sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 0); }, true},
      {"0 again", [&] { sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 0); }, true},
      {"changed to 2 again", [&] { sdkDelegate::pasteboardPolicyChanged(delegate(), sdk_, 2); }, false},
  };
  // The steps build on each other: "0 again" repeats the policy just set and checks that the
  // observer stays.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.callback();
    EXPECT_EQ(util::registeredForPasteboardChangeNotification(util), step.observing);
    // The flag alone could be right while no notice arrives, so the behaviour is checked as well.
    EXPECT_EQ(emptyingIsSeen(), step.observing);
  }
  // The utility is reached through a shared instance, so this test's SDK is taken out again before
  // the fixture goes.
  util::setLanternway(util, nullptr);
}

}  // namespace
