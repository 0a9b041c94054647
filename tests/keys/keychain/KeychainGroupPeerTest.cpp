// Another member of this app's app group, in an app process of its own and
// with nothing but its own keychain calls, adds items under the SDK's
// services and this app's account in the group they share, before and after
// the SDK stores its own. The SDK keeps its items in the app's own default
// group: none of its keys reaches the peer's items, none of the peer's items
// is read as the SDK's, and what the peer then does with its items changes
// nothing of the SDK's.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/Lanternway_impl.h"
#include "engine/reports/LWAppReports.h"
#include "keys/keychain/LWAppKeychainKeySlot.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/foundation/Plist.h"
#include "platform/security/Keychain.h"
#include "policy/store/LWAppConfigurations.h"
#include "tests/keys/keychain/KeysTestApp.h"
#include "tests/support/HexText.h"
#include "tests/support/InProcessApp.h"

namespace {

using pf::Bytes;

constexpr const char* kVictim = keystest::kHostApp;
constexpr const char* kPeer = "com.example.peer";
constexpr const char* kPeerGroup = "group.example.peers";
constexpr const char* kCacheService = "com.quorvane.lanternway.TunnelingSerializationKey";
constexpr const char* kConfigurationsService = "com.quorvane.lanternway.SerializationKey";
constexpr const char* kReportsService = "com.quorvane.lanternway.Reports.SerializationKey";

std::string hexOf(pf::ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

Bytes key32(std::uint8_t seed) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// What the peer puts under one service: bytes shaped like what the SDK keeps
// there, so that an SDK that took them would go on with the peer's.
struct Plant {
  std::string service;
  Bytes data;
};

// ---- the peer ----

// The plants the victim names in the environment ("service<i>", "data<i>").
std::vector<Plant> givenPlants() {
  const auto& environment = lwtest::currentLaunch().environment;
  std::vector<Plant> plants;
  for (int i = 0;; ++i) {
    auto service = environment.find("service" + std::to_string(i));
    if (service == environment.end()) break;
    plants.push_back({service->second, lwtest::bytesOfHex(environment.at("data" + std::to_string(i))).value()});
  }
  return plants;
}

pf::KeychainQuery peerItem(const std::string& service) {
  pf::KeychainQuery query;
  query.service = service;
  query.account = kVictim;
  query.accessGroup = kPeerGroup;
  return query;
}

LW_APP_MAIN(PeerPlantsItems) {
  for (const Plant& plant : givenPlants()) {
    pf::KeychainAddRequest add;
    add.service = plant.service;
    add.account = kVictim;
    add.accessGroup = kPeerGroup;
    add.accessibility = pf::kSecAttrAccessibleAlways;
    add.data.assign(plant.data);
    EXPECT_EQ(pf::errSecSuccess, pf::secItemAdd(add)) << plant.service;
  }
  return 0;
}

// Each planted item still holds what the peer put there; then it goes.
LW_APP_MAIN(PeerTakesItsItemsBack) {
  for (const Plant& plant : givenPlants()) {
    pf::KeychainQuery query = peerItem(plant.service);
    query.returnData = true;
    pf::KeychainItem item;
    const pf::OSStatus status = pf::secItemCopyMatching(query, &item);
    EXPECT_EQ(pf::errSecSuccess, status) << plant.service << ": the SDK removed the peer's item";
    if (status == pf::errSecSuccess) {
      EXPECT_EQ(hexOf(plant.data), hexOf(item.data.view())) << plant.service << ": the SDK wrote into the peer's item";
    }
    EXPECT_EQ(pf::errSecSuccess, pf::secItemDelete(peerItem(plant.service))) << plant.service;
  }
  return 0;
}

// An app of another team looks for the SDK's store keys in the keychain
// access group named in "group".
LW_APP_MAIN(OtherTeamLooksForTheStoreKeys) {
  const std::string group = lwtest::currentLaunch().environment.at("group");
  for (const char* service : {kConfigurationsService, kReportsService, kCacheService}) {
    pf::KeychainQuery query;
    query.service = service;
    query.account = kVictim;
    query.accessGroup = group;
    query.returnData = true;
    EXPECT_NE(pf::errSecSuccess, pf::secItemCopyMatching(query, nullptr)) << service << " read by another team";
  }
  return 0;
}

// ---- the victim ----

// One kind of the SDK's items: the services the peer plants under, how the
// SDK stores its item of generation G, what the SDK reads back ("none", or
// the generation it finds) and how the SDK removes its item.
struct ItemKind {
  const char* what;
  std::vector<Plant> plants;
  std::function<bool(int generation)> store;
  std::function<std::string()> read;
  std::function<void()> remove;
};

std::string generationIn(const std::optional<pf::Plist>& stored) {
  const pf::Plist* generation = stored ? stored->find("generation") : nullptr;
  return generation && generation->asInt64() ? std::to_string(*generation->asInt64()) : "none";
}

class KeychainGroupPeer : public ::testing::Test {
 protected:
  KeychainGroupPeer() {
    EXPECT_TRUE(app_.device().setPasscodeSet(true).ok());
    keymaster().receiveFirstUnlockKey(key32(3));
  }

  static LWKeymaster& keymaster() { return LWKeymaster::sharedInstance(); }

  void runPeer(const char* entry, const std::vector<Plant>& plants) {
    lwtest::AppLaunch launch{app_.deviceRoot(), kPeer, entry};
    for (std::size_t i = 0; i < plants.size(); ++i) {
      launch.environment["service" + std::to_string(i)] = plants[i].service;
      launch.environment["data" + std::to_string(i)] = hexOf(plants[i].data);
    }
    EXPECT_EQ(0, lwtest::runApp(launch)) << entry;
  }

  // A store kept under a key slot: the peer plants a key under the slot's
  // service and under its pending one.
  static ItemKind storeKind(const char* what, const char* service,
                            std::function<std::shared_ptr<LWAppLocalStorage>()> storage) {
    return {what,
            {{service, key32(200)}, {std::string(service) + ".pending", key32(201)}},
            [storage](int generation) {
              return storage()->storeDictionary(pf::Plist(pf::PlistDictionary{{"generation", generation}}));
            },
            [storage] { return generationIn(storage()->storedDictionary()); },
            [storage] { storage()->cleanup(); }};
  }

  // The key master's parked keys, generation G: AK and SK of seed G.
  static bool parkKeys(int generation) {
    if (!keymaster().isLocked()) keymaster().lock();
    const Bytes key = key32(static_cast<std::uint8_t>(generation));
    keymaster().unlockWithAppKey(key, key);
    keymaster().storeSecureServicesKeysInKeychain();
    return keymaster().hasSecureServicesKeysInKeychain();
  }
  // The generation of the keys the key master recovers from the keychain.
  static std::string recoveredKeys() {
    if (!keymaster().isLocked()) keymaster().lock();
    keystest::Handoff<bool> done;
    keymaster().unlockWithSecureServicesKeysFromKeychain([&](bool success) { done.put(success); });
    if (!done.take().value_or(false)) return "none";
    auto sk = keymaster().skData();
    return sk ? std::to_string(sk->view()[0]) : "none";
  }

  std::vector<ItemKind> kinds() {
    const Bytes peerKeys =
        *pf::Plist(pf::PlistDictionary{{"AK", key32(202)}, {"SK", key32(202)}}).write(pf::PlistFormat::Binary);
    return {
        storeKind("the configuration cache's key", kCacheService, LWAppConfigurations::createConfigCacheStorage),
        storeKind("the configurations' key without a client app", kConfigurationsService,
                  LWAppConfigurations::createNoClientStorage),
        storeKind("the reports' key without a client app", kReportsService, LWAppReports::createNoClientStorage),
        {"the flag of parked keys",
         {{kLWHasSSKeysInKeychainService, Bytes{1, 0, 0, 0, 0, 0, 0, 0}}},
         parkKeys,
         [this] { return keymaster().hasSecureServicesKeysInKeychain() ? std::to_string(parked_) : "none"; },
         [] { keymaster().removeSecureServicesKeysFromKeychain(); }},
        {"the parked keys",
         {{kLWKeysUserPresenceService, peerKeys}},
         parkKeys,
         recoveredKeys,
         [] { keymaster().removeSecureServicesKeysFromKeychain(); }},
        {"the last check-in attempt",
         {{kLWLastCheckinAttemptService, Bytes{202, 0, 0, 0, 0, 0, 0, 0}}},
         [](int generation) {
           return LWKeychain::lw_storeInKeychainWithService(
               Bytes{static_cast<std::uint8_t>(generation), 0, 0, 0, 0, 0, 0, 0}, kLWLastCheckinAttemptService,
               lwKeychainAccount(), pf::kSecAttrAccessibleAlways);
         },
         [] {
           auto record = LWKeychain::lw_dataFromKeychainWithService(kLWLastCheckinAttemptService, lwKeychainAccount());
           return record && !record->empty() ? std::to_string(record->view()[0]) : std::string("none");
         },
         [] { LWKeychain::lw_deleteKeychainDataWithService(kLWLastCheckinAttemptService, lwKeychainAccount()); }},
    };
  }

  lwtest::InProcessApp app_{
      {.bundleIdentifier = kVictim, .appGroups = {kPeerGroup}, .otherApps = {{kPeer, {}, {kPeerGroup}}}}};
  int parked_ = 0;  // the generation of keys the key master parked last
};

// The peer plants before the SDK's first store, after it, and before the SDK
// removes its items; each time it then checks its items and deletes them.
TEST_F(KeychainGroupPeer, ThePeersItemsNeitherReceiveNorServeTheSdksSecrets) {
  const std::vector<ItemKind> kinds = this->kinds();
  std::vector<Plant> plants;
  for (const ItemKind& kind : kinds) plants.insert(plants.end(), kind.plants.begin(), kind.plants.end());
  auto storeAll = [&](int generation) {
    for (const ItemKind& kind : kinds) {
      EXPECT_TRUE(kind.store(generation)) << kind.what;
      parked_ = generation;
      EXPECT_EQ(std::to_string(generation), kind.read()) << kind.what;
    }
  };
  auto expectAll = [&](const std::string& expected, const char* when) {
    for (const ItemKind& kind : kinds) EXPECT_EQ(expected, kind.read()) << kind.what << ", " << when;
  };

  runPeer("PeerPlantsItems", plants);
  expectAll("none", "planted before the first store");
  storeAll(1);
  runPeer("PeerTakesItsItemsBack", plants);
  expectAll("1", "once the peer deleted what it planted before");

  runPeer("PeerPlantsItems", plants);
  expectAll("1", "planted after the first store");
  storeAll(2);
  runPeer("PeerTakesItsItemsBack", plants);
  expectAll("2", "once the peer deleted what it planted after");
  for (const pf::KeychainItem& item : pf::Keychain::of(app_.device())->allItems())
    EXPECT_EQ(kVictim, item.accessGroup) << item.service << ": an SDK item outside the app's own group";

  runPeer("PeerPlantsItems", plants);
  for (const ItemKind& kind : kinds) kind.remove();
  expectAll("none", "removed beside the peer's items");
  runPeer("PeerTakesItsItemsBack", plants);
}

// Items the SDK added before it named a group went to the app's default
// group: its first keychain access group when it has any, else its
// application identifier. The SDK reads, replaces and deletes them there, one
// item each, whatever the app's entitlement.
TEST_F(KeychainGroupPeer, ItemsStoredBeforeInTheDefaultGroupStillServe) {
  const struct {
    std::vector<std::string> keychainAccessGroups;
    const char* defaultGroup;
  } entitlements[] = {
      {{}, kVictim},
      {{"TEAM1.com.example.shared"}, "TEAM1.com.example.shared"},
      {{"TEAM1.com.example.first", kVictim}, "TEAM1.com.example.first"},
      {{kVictim, "TEAM1.com.example.second"}, kVictim},
  };
  const struct {
    const char* service;
    pf::Accessibility accessibility;
    bool userPresence;
  } rows[] = {
      {kCacheService, pf::kSecAttrAccessibleAlways, false},
      {kConfigurationsService, pf::kSecAttrAccessibleAlways, false},
      {kReportsService, pf::kSecAttrAccessibleAlways, false},
      {kLWHasSSKeysInKeychainService, pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, false},
      {kLWLastCheckinAttemptService, pf::kSecAttrAccessibleAlways, false},
      {kLWKeysUserPresenceService, pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true},
  };
  auto items = [&](const std::string& service) {
    std::vector<pf::KeychainItem> found;
    for (auto& item : pf::Keychain::of(app_.device())->allItems())
      if (item.service == service) found.push_back(std::move(item));
    return found;
  };
  auto read = [](const std::string& service, bool userPresence) {
    keystest::Handoff<std::string> done;
    LWKeychain::lw_dataFromKeychainWithService(
        service, kVictim, userPresence, "prompt",
        [&](std::optional<pf::SecretBytes> data) { done.put(data ? hexOf(data->view()) : "none"); });
    return done.take().value_or("no completion");
  };
  for (const auto& entitlement : entitlements) {
    pf::InstalledApp victim{kVictim, {}, {kPeerGroup}};
    victim.keychainAccessGroups = entitlement.keychainAccessGroups;
    ASSERT_TRUE(app_.device().installApp(victim).ok());
    SCOPED_TRACE(entitlement.defaultGroup);
    for (const auto& row : rows) {
      SCOPED_TRACE(row.service);
      pf::KeychainAddRequest before;  // as the SDK added it before: no group
      before.service = row.service;
      before.account = kVictim;
      before.accessibility = row.accessibility;
      if (row.userPresence)
        before.accessControl =
            pf::secAccessControlCreateWithFlags(row.accessibility, pf::kSecAccessControlUserPresence);
      before.data = {1, 2, 3};
      ASSERT_EQ(pf::errSecSuccess, pf::secItemAdd(before));
      ASSERT_EQ(1u, items(row.service).size());
      EXPECT_EQ(entitlement.defaultGroup, items(row.service)[0].accessGroup);

      EXPECT_EQ("010203", read(row.service, row.userPresence));
      EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{4, 5}, row.service, kVictim, row.accessibility,
                                                            row.userPresence));
      const auto after = items(row.service);
      ASSERT_EQ(1u, after.size());
      EXPECT_EQ(entitlement.defaultGroup, after[0].accessGroup);
      EXPECT_EQ(row.userPresence, after[0].userPresence);
      EXPECT_EQ("0405", read(row.service, row.userPresence));
      LWKeychain::lw_deleteKeychainDataWithService(row.service, kVictim);
      EXPECT_TRUE(items(row.service).empty());
    }
  }
}


// An update that changes the app's keychain access groups moves its default
// group. What the SDK kept in its own groups before (its identifier's group
// and its keychain access groups) serves after the update and is moved into
// the new default group, one item each, while the peer's items in the app
// group they share stay the peer's. A group the update drops is out of the
// app's reach, as on the OS: the SDK then starts afresh.
TEST_F(KeychainGroupPeer, WhatTheSdkKeptBeforeAnUpdateServesAfterIt) {
  const struct {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
    const char* defaultGroup;  // after the update
    bool kept;                 // what was stored before is within reach after
    bool readFirst = true;     // read after the update before storing again
  } updates[] = {
      {"a keychain access group added", {}, {"TEAM1.com.example.added"}, "TEAM1.com.example.added", true},
      {"a keychain access group added, stored again unread",
       {},
       {"TEAM1.com.example.added"},
       "TEAM1.com.example.added",
       true,
       false},
      {"two groups in the other order, stored again unread",
       {"TEAM1.com.example.a", "TEAM1.com.example.b"},
       {"TEAM1.com.example.b", "TEAM1.com.example.a"},
       "TEAM1.com.example.b",
       true,
       false},
      {"the identifier listed first",
       {"TEAM1.com.example.listed"},
       {kVictim, "TEAM1.com.example.listed"},
       kVictim,
       true},
      {"two groups in the other order",
       {"TEAM1.com.example.a", "TEAM1.com.example.b"},
       {"TEAM1.com.example.b", "TEAM1.com.example.a"},
       "TEAM1.com.example.b",
       true},
      {"the identifier no longer listed first",
       {kVictim, "TEAM1.com.example.later"},
       {"TEAM1.com.example.later"},
       "TEAM1.com.example.later",
       true},
      {"the keychain access group dropped", {"TEAM1.com.example.dropped"}, {}, kVictim, false},
  };
  const std::vector<ItemKind> kinds = this->kinds();
  std::vector<Plant> plants;
  for (const ItemKind& kind : kinds) plants.insert(plants.end(), kind.plants.begin(), kind.plants.end());
  auto install = [&](const std::vector<std::string>& groups) {
    pf::InstalledApp victim{kVictim, {}, {kPeerGroup}};
    victim.keychainAccessGroups = groups;
    return app_.device().installApp(victim).ok();
  };
  auto storeAll = [&](int generation) {
    for (const ItemKind& kind : kinds) {
      EXPECT_TRUE(kind.store(generation)) << kind.what;
      parked_ = generation;
    }
  };
  auto expectAll = [&](const std::string& expected, const char* when) {
    for (const ItemKind& kind : kinds) EXPECT_EQ(expected, kind.read()) << kind.what << ", " << when;
  };
  // The SDK's items the app reaches now, by service.
  auto reachable = [&](const std::vector<std::string>& groups) {
    std::map<std::string, std::vector<std::string>> found;
    for (const pf::KeychainItem& item : pf::Keychain::of(app_.device())->allItems())
      if (item.account == kVictim &&
          (item.accessGroup == kVictim || std::find(groups.begin(), groups.end(), item.accessGroup) != groups.end()))
        found[item.service].push_back(item.accessGroup);
    return found;
  };
  for (const auto& update : updates) {
    SCOPED_TRACE(update.what);
    ASSERT_TRUE(install(update.before));
    runPeer("PeerPlantsItems", plants);
    storeAll(1);
    expectAll("1", "before the update");

    ASSERT_TRUE(install(update.after));
    if (update.readFirst) expectAll(update.kept ? "1" : "none", "after the update");
    storeAll(2);
    expectAll("2", "stored again after the update");
    for (const auto& [service, groups] : reachable(update.after)) {
      EXPECT_EQ(std::vector<std::string>{update.defaultGroup}, groups)
          << service << ": every item of the SDK in the new default group, once";
    }
    for (const ItemKind& kind : kinds) kind.remove();
    expectAll("none", "removed after the update");
    EXPECT_TRUE(reachable(update.after).empty()) << "an item of the SDK left behind";
    runPeer("PeerTakesItsItemsBack", plants);
  }
}

// A keychain access group stays with the team of the apps that list it (an
// app's team: its bundle identifier less the last label). An app of another
// team that lists the app's default group, or names it as its own keychain
// access group or bundle identifier, is refused at install, whichever of the
// two comes first; so the SDK's keys in the default group reach no app of
// another team. An app of the same team shares the group.
TEST_F(KeychainGroupPeer, AnAppOfAnotherTeamGetsNoneOfTheAppsKeychainAccessGroups) {
  const struct {
    const char* what;
    std::vector<std::string> victimGroups;
    pf::InstalledApp other;
    bool otherFirst;  // the other app is installed before the victim lists its groups
    bool installs;
  } rows[] = {
      {"another team lists the app's first group",
       {"TEAM1.com.example.first"},
       {"org.other.peer", {}, {}, true, {"TEAM1.com.example.first"}},
       false,
       false},
      {"another team lists it first, then the app",
       {"TEAM1.com.example.early"},
       {"org.other.early", {}, {}, true, {"TEAM1.com.example.early"}},
       true,
       false},
      {"another team lists it among others",
       {"TEAM1.com.example.among"},
       {"org.other.among", {}, {}, true, {"org.other.keys", "TEAM1.com.example.among"}},
       false,
       false},
      {"another team lists the app's identifier", {}, {"org.other.named", {}, {}, true, {kVictim}}, false, false},
      {"another team is named like the app's group",
       {"TEAM1.com.example.named"},
       {"TEAM1.com.example.named", {}, {}},
       false,
       false},
      {"the same team shares the group",
       {"TEAM1.com.example.shared"},
       {"com.example.sibling", {}, {}, true, {"TEAM1.com.example.shared"}},
       false,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    pf::InstalledApp victim{kVictim, {}, {kPeerGroup}};
    victim.keychainAccessGroups = row.victimGroups;
    bool victimInstalled = true, otherInstalled = true;
    if (row.otherFirst) {
      ASSERT_TRUE(app_.device().installApp(row.other).ok());
      victimInstalled = app_.device().installApp(victim).ok();
      EXPECT_EQ(row.installs, victimInstalled);
    } else {
      ASSERT_TRUE(app_.device().installApp(victim).ok());
      otherInstalled = app_.device().installApp(row.other).ok();
      EXPECT_EQ(row.installs, otherInstalled);
    }
    for (const auto& kind : kinds()) EXPECT_TRUE(kind.store(1)) << kind.what;
    parked_ = 1;
    const std::string defaultGroup = victimInstalled && !row.victimGroups.empty() ? row.victimGroups[0] : kVictim;
    if (otherInstalled && victimInstalled && !row.installs) {
      lwtest::AppLaunch launch{app_.deviceRoot(), row.other.bundleIdentifier, "OtherTeamLooksForTheStoreKeys"};
      launch.environment["group"] = defaultGroup;
      EXPECT_EQ(0, lwtest::runApp(launch));
    }
    for (const auto& kind : kinds()) kind.remove();
    pf::InstalledApp alone{kVictim, {}, {kPeerGroup}};
    ASSERT_TRUE(app_.device().installApp(alone).ok());
    if (otherInstalled) {
      ASSERT_TRUE(app_.device().setAppPresent(row.other.bundleIdentifier, false).ok());
    }
  }
}

}  // namespace
