// The wrapper's SDK delegate turning the SDK's callbacks into the wrapped
// app's behaviour: acknowledgements, the configuration without the
// wrapper's keys, the simple ready state, and the end of an unauthorized or
// retired app (a retired one's wiped container gets no pending save).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/LanternwayDelegate.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/wrapper/WrapperTestSupport.h"
#include "wrapper/LWWrappedApplicationDelegate.h"

namespace {

namespace d = lw::msg::LanternwayDelegate;
using wrappertest::notes;
using OptS = std::optional<std::string>;

inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> kConfigIs{"lanternwayConfigIs:"};
inline constinit const pf::Message<OptS(const pf::PlistDictionary&)> kConfigChangedTo{"lanternwayConfigChangedTo:"};
inline constinit const pf::Message<void(std::int64_t)> kStateChangedTo{"lanternwayStateChangedTo:"};

// An app delegate with the wrapper's three optional methods.
pf::Class* configAwareDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("WrapperTestConfigAwareDelegate")
          .method(kConfigIs,
                  [](pf::Object*, pf::Sel, const pf::PlistDictionary& config) -> OptS {
                    notes().push_back("configIs:" + std::to_string(config.size()));
                    return config.find("bad") ? OptS("refused") : std::nullopt;
                  })
          .method(kConfigChangedTo,
                  [](pf::Object*, pf::Sel, const pf::PlistDictionary& config) -> OptS {
                    notes().push_back("configChangedTo:" + std::to_string(config.size()));
                    return OptS("first answer");
                  })
          .method(kStateChangedTo,
                  [](pf::Object*, pf::Sel, std::int64_t state) { notes().push_back("state:" + std::to_string(state)); })
          .build();
  return cls;
}

class SDKDelegateTest : public ::testing::Test {
 protected:
  SDKDelegateTest() {
    application_ = wrapped_.launch(appDelegate_);
    wrapped_.app().process().setExitHook([this](int status) { exits_.push_back(status); });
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
  d::configChanged(delegate(), sdk_, onlyWrapperKeys);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(sdk_->calls.empty());

  d::configChanged(delegate(), sdk_, pf::Plist(pf::PlistDictionary{{"a", 1}, {"QV_LW_WR_ENABLE_LOG_CAPTURE", true}}));
  EXPECT_EQ(notes(), (std::vector<std::string>{"configChangedTo:1", "configIs:1"}));
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:1:nil"}));

  notes().clear();
  sdk_->calls.clear();
  d::configChanged(delegate(), sdk_, pf::Plist(pf::PlistDictionary{{"bad", 1}}));
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:2:refused"}));

  // At ready only lanternwayConfigIs:, with the filtered configuration (empty
  // before the SDK is ready), and the first state report.
  notes().clear();
  sdk_->calls.clear();
  d::lanternwayIsReady(delegate(), sdk_);
  EXPECT_EQ(notes(), (std::vector<std::string>{"configIs:0", "state:0"}));
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"config:1:nil"}));
  // Afterwards the state is told only when it changes.
  d::managedPolicyChanged(delegate(), sdk_, 2);
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(SDKDelegateTest, PolicyCallbacksAreAcknowledgedAsApplied) {
  d::openInPolicyChanged(delegate(), sdk_, 2, {"com.example"});
  d::pasteboardPolicyChanged(delegate(), sdk_, 2);
  d::printPolicyChanged(delegate(), sdk_, 0);
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"openIn:1:nil", "pasteboard:1:nil", "print:1:nil"}));
}

TEST_F(SDKDelegateTest, AuthStatesEndTheAppAsTheyShould) {
  struct Row {
    const char* name;
    std::int64_t state;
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
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sdk_->calls.clear();
    exits_.clear();
    const std::filesystem::path marker = pf::homeDirectory() / "Other" / "data.txt";
    std::filesystem::create_directories(marker.parent_path());
    std::ofstream(marker) << "x";
    const std::size_t savesBefore = wrapped_.companions().journal().count("store.willExit");
    d::authStateChanged(delegate(), sdk_, row.state, OptS("hello"));
    pf::drainMainQueue();
    EXPECT_EQ(sdk_->calls, row.calls);
    EXPECT_EQ(exits_, row.exits ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(std::filesystem::exists(marker), row.state != 2);
    EXPECT_EQ(wrapped_.companions().journal().count("store.willExit") - savesBefore, row.pendingSaves);
  }
}

}  // namespace
