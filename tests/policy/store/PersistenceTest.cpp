#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/dispatch/Clock.h"
#include "platform/host/Env.h"
#include "policy/Configurations/LWAppConfigConfig.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "policy/store/LWAppConfigurations.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"
#include "tests/policy/store/StoreTestSupport.h"
#include "tests/support/CrashPoints.h"

namespace {

using namespace configtest;
using namespace storetest;
namespace proto = lw::msg::LWConfigurationProtocol;

bool exists(const std::optional<std::string>& path) { return path && pf::Env::current().exists(*path, true); }

class PersistenceTest : public ConfigurationTest {
 protected:
  PersistenceTest() { pf::Clock::useVirtual(); }
  ~PersistenceTest() override { pf::Clock::useReal(); }
  void firstUnlockKey() { LWKeymaster::sharedInstance().receiveFirstUnlockKey(pf::Bytes(32, 0x21)); }
};

TEST_F(PersistenceTest, SavesAreDebouncedAndBelongToOneStore) {
  auto legacy = LWAppConfigurations::legacyStorageFilepath();
  {
    LWAppConfigurations store;  // the mandatory defaults ask for a save
    EXPECT_TRUE(store.isSavePending());
    pf::Clock::advance(1.0);
    store.importConfigurations(delivered({blockedPrint("p")}));
    pf::Clock::advance(0.9);
    EXPECT_FALSE(exists(legacy));
    pf::Clock::advance(0.2);  // 2.0 s after the first request: one write
    EXPECT_TRUE(exists(legacy));
    EXPECT_FALSE(store.isSavePending());
    store.setState(1, std::nullopt, 102);
    EXPECT_TRUE(store.isSavePending());
  }  // the engine stops: the pending save goes with its store
  LWAppConfigurations next;
  next.setState(7, std::nullopt, 102);  // an error acknowledgement
  pf::Clock::advance(2.5);              // no old timer swallows or overwrites it
  LWAppConfigurations reread;
  EXPECT_EQ(3, proto::configurationPB(reread.getConfigurationOfType(102))->state());
  EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, reread.policyValue(LWPolicyValue::Print));

  // willExit writes a pending save at once, and nothing without one.
  reread.setState(1, std::nullopt, 102);
  reread.willExit();
  EXPECT_FALSE(reread.isSavePending());
  EXPECT_EQ(1, proto::configurationPB(LWAppConfigurations().getConfigurationOfType(102))->state());
}

TEST_F(PersistenceTest, FirstUnlockMovesTheStoreWithoutACrashWindow) {
  auto prepare = [&] {
    LWAppConfigurations::cleanOnFirstLaunch();
    LWAppConfigurations store;
    store.importConfigurations(delivered({blockedPrint("p"), appConfig(true), tunneling()}));
    store.serializeNow();
  };
  firstUnlockKey();
  int points = 0;
  lwtest::forEachCrashPoint(
      prepare,
      [] {
        LWAppConfigurations store;
        store.firstUnlocked();
        store.serializeNow();
      },
      [&](const lwtest::CrashPoint& point) {
        ++points;
        SCOPED_TRACE(point.lastCall);
        LWAppConfigurations next;
        EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, next.policyValue(LWPolicyValue::Print)) << point.step;
        auto tunnel = as<LWTunnelingConfig>(next.getConfigurationOfType(104));
        ASSERT_TRUE(tunnel);
        EXPECT_EQ(1u, tunnel->rules().asArray()->size()) << point.step;
      });
  EXPECT_GT(points, 3);
  // Done without a crash: the default store holds it all, the legacy one is gone.
  EXPECT_TRUE(exists(LWAppConfigurations::defaultStorageFilepath()));
  EXPECT_FALSE(exists(LWAppConfigurations::legacyStorageFilepath()));
}

TEST_F(PersistenceTest, TunnelingCacheOnAndOffAndAnUnreadableStore) {
  firstUnlockKey();
  auto cache = LWAppConfigurations::configCacheStorageFilepath();
  {
    LWAppConfigurations store;
    store.firstUnlocked();
    store.importConfigurations(delivered({blockedPrint("p"), appConfig(true), tunneling()}));
    store.serializeNow();
    EXPECT_TRUE(exists(cache));
    auto cached = LWAppConfigurations::createConfigCacheStorage()->storedDictionary();
    ASSERT_TRUE(cached && cached->asDictionary());
    EXPECT_EQ(1u, cached->asDictionary()->size());
    EXPECT_TRUE(cached->find("104"));
  }
  // The default store cannot be read: defaults, and the tunnelling policy
  // from the cache.
  ASSERT_TRUE(
      pf::Env::current().writeFileAtomically(*LWAppConfigurations::defaultStorageFilepath(), pf::Bytes(80, 7)).ok());
  {
    LWAppConfigurations store;
    EXPECT_EQ(LWPRINTPOLICY_AUTHORIZED, store.policyValue(LWPolicyValue::Print));
    auto tunnel = as<LWTunnelingConfig>(store.getConfigurationOfType(104));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(1u, tunnel->rules().asArray()->size());
    // Caching switched off: the next save removes the cache.
    store.importConfigurations(delivered({appConfig(false)}));
    store.serializeNow();
    EXPECT_FALSE(exists(cache));
  }
}

// The save (run by the store's timer, outside the engine lock) rewrites the
// tunnelling cache while networking threads read it: each read sees a whole
// cache.
TEST_F(PersistenceTest, TunnelingCacheReadWhileTheSaveRewritesIt) {
  firstUnlockKey();
  LWAppConfigurations store;
  store.firstUnlocked();
  store.importConfigurations(delivered({appConfig(true), tunneling()}));
  store.serializeNow();
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done.load())
      if (!as<LWTunnelingConfig>(store.cachedConfigurationOfType(104))) ++missing;
  });
  for (int i = 0; i < 30; ++i) store.updateConfigCache();
  done = true;
  reader.join();
  EXPECT_EQ(0, missing.load());
}

TEST_F(PersistenceTest, EveryLoadReaddsMissingMandatoryTypes) {
  firstUnlockKey();
  // A store written with only the print policy.
  pf::PlistDictionary only{{"102", pf::Plist(pf::Bytes(pf::ByteView(blockedPrint("p").data())))}};
  ASSERT_TRUE(LWAppConfigurations::createDefaultStorage()->storeDictionary(pf::Plist(std::move(only))));
  LWAppConfigurations store;
  for (pf::Class* cls : LWAppConfigurationsHelper::mandatoryConfigurationClasses())
    EXPECT_TRUE(store.getConfigurationOfType(lw::msg::LWConfigurationClass::typeID(cls)));
  store.firstUnlocked();  // loads again
  for (pf::Class* cls : LWAppConfigurationsHelper::mandatoryConfigurationClasses())
    EXPECT_TRUE(store.getConfigurationOfType(lw::msg::LWConfigurationClass::typeID(cls)));
  EXPECT_EQ(LWPRINTPOLICY_UNAUTHORIZED, store.policyValue(LWPolicyValue::Print));
}

}  // namespace
