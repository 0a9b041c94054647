// The first check-in of an installation with the real engine, bus and
// configuration store: the reference client app answers without
// configurations in the URL and leaves them on the general pasteboard, as it
// may. A sound answer is no bad first check-in URL.

#include <gtest/gtest.h>

#include "EngineDoubles.h"
#include "base/LWPolicyValues.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/facade/Lanternway.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/PasteboardPeer.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
using lwtest::ReferenceClientApp;

constexpr const char* kFirstCheckinHost = "com.example.host";

class FirstCheckinWithTheRealEngine : public ::testing::Test {
 protected:
  FirstCheckinWithTheRealEngine() {
    pf::Clock::useVirtual(1.7e9);
    LWEngineCompanions::reset();
  }
  ~FirstCheckinWithTheRealEngine() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    pf::Clock::useReal();
  }

  lwtest::InProcessApp app_{lwtest::engineAppOptions()};
  pf::Id appDelegate_ = pf::classCreateInstance(pf::lookUpClass("NSObject"));
  ReferenceClientApp client_;
};

// The answer carries the keys; the configurations come as the pasteboard item,
// read when the app is back in front. The app is authorized and keeps the
// keys it just received.
TEST_F(FirstCheckinWithTheRealEngine, ConfigurationsOnlyOnThePasteboardAuthorize) {
  auto application = app_.launch(appDelegate_);
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  auto facade = Lanternway::shared();
  facade::startWithLaunchOptions(facade, {});
  application->becomeActive();
  pf::drainMainQueue();
  auto pending = pf::URLMailbox(app_.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
  ASSERT_TRUE(pending && pending->size() == 1u);

  // The client app is in front: it answers and leaves the configurations on
  // the general pasteboard.
  application->resignActive();
  application->enterBackground();
  auto answer = client_.answerCheckIn(pending->back().url, kFirstCheckinHost);  // no "cfg"
  ASSERT_TRUE(answer);
  const auto now = static_cast<std::uint64_t>(pf::Clock::now());
  const pf::Bytes configurations =
      ReferenceClientApp::configurationsEnvelope({{103, "auth-1", ReferenceClientApp::authPolicy(1, 3600, 0, 0, now)}});
  const std::string type = "com.quorvane.lanternway.configurations." + std::string(kFirstCheckinHost);
  const pf::Bytes sealed = ReferenceClientApp::seal(client_.busKey(), configurations);
  ASSERT_GE(lwtest::copyAsAnotherApp(app_.device(), {pf::PasteboardItem{{type, sealed}}}), 0);
  application->enterForeground();
  ASSERT_TRUE(application->openIncomingURL(*pf::URL::parse(*answer), kLWClientAppBundleIdentifier));
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked()) << "the keys of the answer are held";
  application->becomeActive();
  pf::drainMainQueue();

  ASSERT_TRUE(facade::isReady(facade));
  EXPECT_EQ(facade::authState(facade), LWAUTHSTATE_AUTHORIZED);
  EXPECT_FALSE(LWKeymaster::sharedInstance().isLocked());
}

}  // namespace
