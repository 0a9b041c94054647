// Set-up, start, an SDK URL, the life cycle and stop against the platform's
// application object, the application class, the real decorator, user
// defaults, keychain and key master; the other companions are doubled.

#include <gtest/gtest.h>

#include "EngineDoubles.h"
#include "engine/hooks/LWDecorator.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/facade/LanternwayUIApplication.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace facade = lw::msg::Lanternway;

TEST(EngineInARealApp, SetUpStartAnSDKURLTheLifeCycleAndStop) {
  lwtest::RecordingCompanions companions;
  LWEngineCompanions withRealHooks = LWEngineCompanions::current();
  withRealHooks.hooks = LWEngineCompanions::least().hooks;
  LWEngineCompanions::install(withRealHooks);
  lwtest::InProcessApp host(lwtest::engineAppOptions(true, LWUIApplicationClassName));
  auto journal = std::shared_ptr<lwtest::Journal>(&companions.journal(), [](lwtest::Journal*) {});
  auto delegate = lwtest::TestDelegate::make(journal);
  auto app = host.launch(delegate);
  ASSERT_TRUE(pf::msg::NSObject::isKindOfClass(app, pf::lookUpClass("LanternwayUIApplication")));

  facade::initWithDelegate(Lanternway::runtimeClass(), delegate);
  auto facade = Lanternway::shared();
  ASSERT_TRUE(facade);
  facade::startWithLaunchOptions(facade, {});
  // The app's delegate is the same object, now decorated.
  EXPECT_EQ(app->delegate(), delegate);
  EXPECT_NE(pf::objectGetClass(delegate.get()), lwtest::TestDelegate::fullClass());
  EXPECT_EQ(pf::msg::NSObject::class_(delegate), lwtest::TestDelegate::fullClass());

  app->becomeActive();
  EXPECT_GE(companions.journal().count("analytics.begin"), 1u);

  // The client app's answer reaches the engine through the decorated delegate.
  companions.script().urlOutcome = {true, LWHandleURLErrorNoBusKey, "App was killed during checkin.", true};
  const std::string answer = "lwcom.example.host:///appConfigurationsUpdated?fk=AAAA";
  EXPECT_TRUE(app->openIncomingURL(*pf::URL::parse(answer), kLWClientAppBundleIdentifier));
  EXPECT_EQ(companions.journal().count("bus.handleURL:" + answer), 1u);
  pf::drainMainQueue();
  EXPECT_EQ(companions.journal().count("didBecomeActiveFromLanternway"), 1u);
  EXPECT_EQ(companions.journal().count("unauthorize"), 0u);

  // Becoming active checked in, which ends a session too: count from here.
  companions.journal().clear();
  app->resignActive();
  for (const char* step : {"blur", "analytics.end", "reports.save", "bus.writeReports", "pasteboard.flush"}) {
    EXPECT_EQ(companions.journal().count(step), 1u) << step;
  }
  EXPECT_EQ(app->runningBackgroundTasks(), 0u);

  facade::stop(facade);
  EXPECT_EQ(Lanternway::shared(), nullptr);
  EXPECT_EQ(pf::objectGetClass(delegate.get()), lwtest::TestDelegate::fullClass());
  EXPECT_EQ(app->delegate(), delegate);
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked());
  pf::drainMainQueue();
}

}  // namespace
