// The dictionary replacement is decided inside the app process, by the
// device's system version: each case runs in a fresh child process, since
// the decision is made once per process.

#include <gtest/gtest.h>

#include "EngineDoubles.h"
#include "engine/facade/Lanternway.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/String.h"
#include "tests/support/AppProcessRunner.h"

namespace {

namespace mutableDict = pf::msg::NSMutableDictionary;

// Sets the SDK up, then assigns nil through the keyed subscript.
int setUpAndAssignNil(bool exchangeExpected) {
  pf::SystemLogCapture log;
  auto delegate = lwtest::TestDelegate::make(std::make_shared<lwtest::Journal>());
  lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), delegate, std::nullopt);
  pf::Id d = pf::makeMutableDictionary();
  pf::Id key = pf::makeString("k");
  mutableDict::setObjectForKeyedSubscript(d, pf::makeString("v"), key);
  mutableDict::setObjectForKeyedSubscript(d, nullptr, key);
  EXPECT_EQ(pf::msg::NSDictionary::count(d), 0u);
  EXPECT_EQ(log.count("[Lanternway:Debug] Swizzling methods of NSMutableDictionary"), exchangeExpected ? 1u : 0u);
  // The set-up lowered the level to Status: the replacement's Debug line
  // shows only at Debug.
  LWLog::setLogLevel(LWLogLevelDebug);
  mutableDict::setObjectForKeyedSubscript(d, nullptr, key);
  EXPECT_EQ(log.count("[Lanternway:Debug] Called swizzled setObject:forKeyedSubscript: implementation with nil obj."),
            exchangeExpected ? 1u : 0u);
  lw::msg::Lanternway::stop(Lanternway::shared());
  return 0;
}

LW_APP_MAIN(KeyedSubscriptExchanged) { return setUpAndAssignNil(true); }
LW_APP_MAIN(KeyedSubscriptLeftAlone) { return setUpAndAssignNil(false); }

TEST(KeyedSubscriptReplacement, InstalledOnSystemsUpToEightOnly) {
  struct Row {
    const char* version;
    const char* entry;
  };
  lwtest::AppForkServer server;
  for (const Row& row : {Row{"8.4", "KeyedSubscriptExchanged"}, Row{"8", "KeyedSubscriptExchanged"},
                         Row{"9.0", "KeyedSubscriptLeftAlone"}, Row{"17.4", "KeyedSubscriptLeftAlone"}}) {
    SCOPED_TRACE(row.version);
    lwtest::TempDevice device;
    ASSERT_TRUE(device->setSystemVersion(row.version).ok());
    ASSERT_TRUE(device->installApp({"com.example.host", {"hostapp"}, {}}).ok());
    EXPECT_EQ(0, server.runApp({device.root(), "com.example.host", row.entry}));
  }
}

}  // namespace
