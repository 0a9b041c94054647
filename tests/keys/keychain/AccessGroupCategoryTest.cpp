/*
 * Drives the access group keychain calls on a test device and checks both the items left in the
 * keychain and the lines written to the log. The fixture installs the host app with two keychain
 * groups and an app group, so a call can name a group the app holds, no group, or one it lacks.
 * Each test acts through the calls under test; most then look at the keychain directly or count
 * log lines, clearing the log where earlier lines could blur the count. One test also launches a
 * second app in its own process on the same device root, to plant and later reclaim a clashing
 * item.
 */
#include "keys/keychain/NSData+LWKeychainAccessGroup.h"

#include <gtest/gtest.h>

#include "platform/security/Keychain.h"
#include "tests/keys/keychain/KeysTestApp.h"
#include "tests/support/AppProcessRunner.h"

namespace {

using pf::Bytes;

// The host's second keychain group. Since it is not the default, an item found here shows that the
// call honoured the group it was given.
constexpr const char* kGroup = "TEAM.com.example.shared";
// The host's first keychain access group, where items go by default.
constexpr const char* kOwnGroup = "TEAM.com.example.host";
constexpr const char* kService = "com.quorvane.lanternway";
constexpr const char* kAccount = "com.quorvane.lanternway.access.control.id";
// The log prefixes below end in a space because the message is appended to them directly; they
// also keep apart the equally worded steps of different calls.
constexpr const char* kStore =
    "(-[NSData(LWKeychainAccessGroup) qvlwStoreInKeychainWithService:account:accessibility:accessGroup:]) ";
constexpr const char* kRead =
    "(+[NSData(LWKeychainAccessGroup) qvlwDataFromKeychainWithService:account:accessGroup:]) ";
constexpr const char* kDelete =
    "(+[NSData(LWKeychainAccessGroup) qvlwDeleteKeychainDataWithService:account:accessGroup:]) ";
constexpr const char* kMove =
    "(+[NSData(LWKeychainAccessGroup) qvlwUpdateKeyChainItemAccessGroup:accountName:accessGroup:]) ";

// Another member of the app group, in a process of its own.
constexpr const char* kPlantingPeer = "com.example.peer";
// Both apps are installed with this group, so an item in it is within reach of either of them.
constexpr const char* kSharedAppGroup = "group.example.shared";

// Names the group as well as service and account, because the store's own item can share the
// latter two. Without the group, the peer's lookup and delete would not say which item they mean.
pf::KeychainQuery peersItem() {
  pf::KeychainQuery query;
  query.service = kService;
  query.account = kAccount;
  query.accessGroup = kSharedAppGroup;
  return query;
}

// The peer puts an item under the store's service and account in the app
// group, holding the byte given in "data".
LW_APP_MAIN(PeerPlantsAnItem) {
  pf::KeychainAddRequest add;
  add.service = kService;
  add.account = kAccount;
  add.accessGroup = kSharedAppGroup;
  add.accessibility = pf::kSecAttrAccessibleAlways;
  // The launch environment carries text, so "9" is parsed and narrowed to the single byte 9. The
  // value has to fit in a byte, and a launch without "data" throws in at().
  add.data = {static_cast<std::uint8_t>(std::stoi(lwtest::currentLaunch().environment.at("data")))};
  EXPECT_EQ(pf::errSecSuccess, pf::secItemAdd(add));
  return 0;
}

// The peer's item is still there, holding what it put; then it goes.
LW_APP_MAIN(PeerTakesItsItemBack) {
  pf::KeychainQuery query = peersItem();
  // Asks for the content as well as the match, since the next checks compare the bytes. The delete
  // below builds a fresh query that doesn't carry this flag.
  query.returnData = true;
  pf::KeychainItem item;
  EXPECT_EQ(pf::errSecSuccess, pf::secItemCopyMatching(query, &item)) << "the peer lost its item";
  EXPECT_EQ(Bytes{static_cast<std::uint8_t>(std::stoi(lwtest::currentLaunch().environment.at("data")))}, item.data);
  EXPECT_EQ(pf::errSecSuccess, pf::secItemDelete(peersItem()));
  return 0;
}

class AccessGroupCategory : public keystest::KeysTestApp {
 protected:
  // kOwnGroup has to stay first in the list, as a store without a group is expected to land there.
  // EXPECT is used because the ASSERT macros return from the enclosing function, which a
  // constructor does not allow.
  AccessGroupCategory() {
    EXPECT_TRUE(
        (device().installApp({keystest::kHostApp, {}, {"group.example.shared"}, true, {kOwnGroup, kGroup}})).ok());
  }

  // Lists the items of every group on the device, the peer's included, without going through the
  // calls under test.
  std::vector<pf::KeychainItem> items() { return pf::Keychain::of(device())->allItems(); }
  // Demands exactly one match, so a step logged twice fails just like a missing one. Clear the log
  // before repeating a call whose lines are checked again.
  bool logged(const std::string& prefix, const std::string& rest) { return log_.count(prefix + rest) == 1; }
};

TEST_F(AccessGroupCategory, AddThenUpdateLoggingEveryStep) {
  // On an empty keychain the store looks for an item, finds none and adds one, which gives the
  // three debug lines checked below.
  EXPECT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(
      Bytes{1}, kService, kAccount, pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, std::string(kGroup)));
  EXPECT_TRUE(
      logged("[Lanternway:Debug] ", std::string(kStore) + "qvu_storeInKeychainWithService -- Service: " + kService));
  EXPECT_TRUE(logged("[Lanternway:Debug] ", std::string(kStore) + "SecItemCopyMatching -- Service: " + kService));
  EXPECT_TRUE(logged("[Lanternway:Debug] ", std::string(kStore) + "SecItemAdd -- Service: " + kService));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(kGroup, all[0].accessGroup);
  EXPECT_FALSE(all[0].synchronizable);

  // The lookup without a group searches every group of the app, so the
  // second store into the same group finds the item and updates it.
  log_.clear();
  EXPECT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(
      Bytes{2}, kService, kAccount, pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, std::string(kGroup)));
  EXPECT_TRUE(logged("[Lanternway:Debug] ",
                     std::string(kStore) + "Keychain item already exists. Updating the item " + kService + "."));
  // Matches on the level tag alone, so an error line with any text would fail this.
  EXPECT_EQ(0u, log_.count("[Lanternway:Error]"));
  all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(kGroup, all[0].accessGroup);
  EXPECT_EQ(Bytes{2}, all[0].data);
  // The two stores differ in data and in accessibility, so together these checks show that the
  // update replaces both and not just the bytes.
  EXPECT_EQ(pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, all[0].accessibility);
}

// The same status, -34018, has to come back from store, read and delete alike, each under its own
// log prefix.
TEST_F(AccessGroupCategory, AGroupTheAppIsNotEntitledToFailsEveryCall) {
  const std::optional<std::string> foreign = std::string("TEAM.com.example.elsewhere");
  EXPECT_FALSE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{1}, kService, kAccount,
                                                                     pf::kSecAttrAccessibleAlways, foreign));
  EXPECT_TRUE(logged("[Lanternway:Error] ", std::string(kStore) + "Unable to add/update keychain item with service " +
                                                kService + ", account " + kAccount + ", result=-34018"));
  EXPECT_FALSE(LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, foreign));
  EXPECT_TRUE(logged("[Lanternway:Error] ", std::string(kRead) + "Unable to retrieve keychain item with service " +
                                                kService + ", account " + kAccount + ", result=-34018"));
  // The delete's outcome is checked through the log alone, here and in the other tests.
  LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kService, kAccount, foreign);
  EXPECT_TRUE(logged("[Lanternway:Error] ", std::string(kDelete) + "Unable to delete item with service " + kService +
                                                ", account " + kAccount + " from keychain, result=-34018"));

  // Moving an existing item there fails as well, and the item stays.
  ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{1}, kService, kAccount,
                                                                    pf::kSecAttrAccessibleAlways, std::nullopt));
  // The item sits in kOwnGroup with byte 1. This store would have to move it and write byte 2, so
  // the checks after it catch a half-done update that changed either the group or the data.
  EXPECT_FALSE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{2}, kService, kAccount,
                                                                     pf::kSecAttrAccessibleAlways, foreign));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(kOwnGroup, all[0].accessGroup);
  EXPECT_EQ(Bytes{1}, all[0].data);
}

TEST_F(AccessGroupCategory, StoringAnItemOfAnotherGroupMovesItIntoTheGivenGroup) {
  ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{1}, kService, kAccount,
                                                                    pf::kSecAttrAccessibleAlways, std::nullopt));
  // Pins the starting group; without it, the later check on kGroup could pass with no move having
  // happened.
  ASSERT_EQ(kOwnGroup, items().at(0).accessGroup);
  log_.clear();
  EXPECT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(
      Bytes{2}, kService, kAccount, pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, std::string(kGroup)));
  EXPECT_TRUE(logged("[Lanternway:Debug] ",
                     std::string(kStore) + "Keychain item already exists. Updating the item " + kService + "."));
  // The move is done by updating the item in place, and the single item counted below confirms
  // that no copy stays behind in the old group.
  EXPECT_TRUE(logged("[Lanternway:Debug] ", std::string(kStore) + "SecItemUpdate -- Service: " + kService));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(kGroup, all[0].accessGroup);
  EXPECT_EQ(Bytes{2}, all[0].data);
  EXPECT_EQ(pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, all[0].accessibility);
  EXPECT_EQ(Bytes{2}, LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, std::string(kGroup)));
}

// An item a peer of the app group put under the same service and account in
// the group they share is never the store's: no call of the category, with a
// group named or none, moves, changes, reads or deletes it, before or after
// the store's own item is there.
TEST_F(AccessGroupCategory, APeersItemInTheAppGroupStaysThePeers) {
  ASSERT_TRUE((device().installApp({kPlantingPeer, {}, {kSharedAppGroup}})).ok());
  const std::optional<std::string> named = std::string(kGroup);
  // Crosses two choices, group named or not and which item comes first, because an existing item
  // of its own sends the store down the update path instead of the add path.
  const struct {
    const char* what;
    std::optional<std::string> group;  // of the calls
    bool ownFirst;                     // the store's own item is there before the peer's
  } rows[] = {
      {"the named group, the peer's first", named, false},
      {"the named group, its own first", named, true},
      {"no group named, the peer's first", std::nullopt, false},
      {"no group named, its own first", std::nullopt, true},
  };
  // Runs one entry point as the peer and checks its exit code, so the peer's step is finished
  // before the test goes on.
  auto peer = [&](const char* entry, int data) {
    lwtest::AppLaunch launch{app_.deviceRoot(), kPlantingPeer, entry};
    launch.environment["data"] = std::to_string(data);
    EXPECT_EQ(0, lwtest::runApp(launch)) << entry;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A call without a group works on the default one, so a row with nullopt expects the item in
    // kOwnGroup and a named row expects it in kGroup.
    const std::string ownGroup = row.group.value_or(kOwnGroup);
    if (row.ownFirst) {
      ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{1}, kService, kAccount,
                                                                        pf::kSecAttrAccessibleAlways, row.group));
    }
    // Byte 9 differs from the 1 and 2 the store writes, so a mix-up of the two items shows in the
    // data.
    peer("PeerPlantsAnItem", 9);
    if (!row.ownFirst) {
      // Here the peer's item is the only one under this service and account. The read must come
      // back empty, and the move and delete must pass it by; had the move taken it, it would turn
      // up in kGroup and the peer would miss it at the end.
      EXPECT_FALSE(LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, row.group));
      LWKeychainAccessGroup::qvlwUpdateKeyChainItemAccessGroup(kService, kAccount, named);
      LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kService, kAccount, row.group);
    }
    // Adds a new item in the rows where the peer came first, and updates byte 1 to 2 in the
    // others.
    EXPECT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{2}, kService, kAccount,
                                                                      pf::kSecAttrAccessibleAlways, row.group));
    EXPECT_EQ(Bytes{2}, LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, row.group));
    std::vector<std::string> groups;
    for (const auto& item : items())
      if (item.accessGroup != kSharedAppGroup) groups.push_back(item.accessGroup);
    // Comparing whole lists checks number and place at once: a duplicate, a missing item or a
    // wrong group each makes them differ.
    EXPECT_EQ(std::vector<std::string>{ownGroup}, groups) << "the store's item, once, in its group";
    LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kService, kAccount, row.group);
    EXPECT_FALSE(LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, row.group));
    // Comes after the store's delete, so it also proves that the delete spared the peer's item. It
    // removes that item too, which the next row needs in order to plant it again.
    peer("PeerTakesItsItemBack", 9);
    EXPECT_TRUE(items().empty());
  }
}

TEST_F(AccessGroupCategory, ReadTellsNotFoundLockedAndOtherFailuresApartInItsLine) {
  ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(
      Bytes{3}, kService, kAccount, pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, std::string(kGroup)));
  const std::string failure = std::string(kRead) + "Unable to retrieve keychain item with service " + kService +
                              ", account " + kAccount + ", result=";
  // The cases run in order and build on each other: the first looks in a group the host may use
  // but where nothing is stored, the second locks the device, and the third has to unlock it
  // again.
  struct Case {
    std::function<void()> arrange;
    std::optional<std::string> group;
    std::string line;
  } cases[] = {
      {[] {}, std::string("group.example.shared"), failure + "-25300 (errSecItemNotFound)"},
      {[&] { EXPECT_TRUE(device().setLocked(true).ok()); }, std::string(kGroup),
       failure + "-25308 (errSecInteractionNotAllowed)"},
      {[&] {
         // Undoes the lock of the case before; otherwise the injected failure would not be the
         // only thing wrong with this read.
         EXPECT_TRUE((device().setLocked(false)).ok());
         pf::Keychain::of(device())->failNext(pf::KeychainOperation::CopyMatching, pf::errSecAuthFailed);
       },
       std::string(kGroup), failure + "-25293"},
  };
  for (const auto& c : cases) {
    // Arranging comes before clearing, so the counts below cover this one read and nothing left by
    // the setup or an earlier case.
    c.arrange();
    log_.clear();
    EXPECT_FALSE(LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, c.group));
    // The count matches parts of lines, so the "-25293" text would also match with a name after
    // it; the check behind the loop rules that out.
    EXPECT_TRUE(logged("[Lanternway:Error] ", c.line)) << c.line;
    EXPECT_TRUE(
        logged("[Lanternway:Debug] ", std::string(kRead) + "qvu_dataFromKeychainWithService -- Service: " + kService));
    EXPECT_TRUE(logged("[Lanternway:Debug] ", std::string(kRead) + "SecItemCopyMatching -- Service: " + kService));
  }
  // The plain "-25293" line carries no name in parentheses.
  EXPECT_EQ(0u, log_.count("-25293 ("));
  // The injected failure was used up by one read and the device is unlocked again, so the same
  // call now succeeds and shows that the failed reads left the item alone.
  EXPECT_EQ(Bytes{3}, LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kService, kAccount, std::string(kGroup)));
}

TEST_F(AccessGroupCategory, DeleteLogsItsStepsAndFailures) {
  ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{1}, kService, kAccount,
                                                                    pf::kSecAttrAccessibleAlways, std::string(kGroup)));
  LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kService, kAccount, std::string(kGroup));
  EXPECT_TRUE(items().empty());
  // The steps are counted before the second delete, which would log lines of its own and could
  // upset the exact count of one.
  EXPECT_TRUE(logged("[Lanternway:Debug] ",
                     std::string(kDelete) + "qvu_deleteKeychainDataWithService -- Service: " + kService));
  EXPECT_TRUE(logged("[Lanternway:Debug] ", std::string(kDelete) + "SecItemDelete -- Service: " + kService));
  // Deleting what is already gone counts as an error here, whereas the plain category's delete
  // logs the same status at debug level.
  LWKeychainAccessGroup::qvlwDeleteKeychainDataWithService(kService, kAccount, std::string(kGroup));
  EXPECT_TRUE(logged("[Lanternway:Error] ", std::string(kDelete) + "Unable to delete item with service " + kService +
                                                ", account " + kAccount + " from keychain, result=-25300"));
}

TEST_F(AccessGroupCategory, AddAccessGroupCopiesTheQuery) {
  pf::KeychainQuery query;
  query.service = "S";
  auto grouped = LWKeychainAccessGroup::qvlwAddAccessGroup(std::string(kGroup), query);
  EXPECT_EQ(kGroup, grouped.accessGroup);
  EXPECT_EQ("S", grouped.service);
  // The group is set on the returned query only; the caller's own query must still be without one.
  EXPECT_FALSE(query.accessGroup);
}

TEST_F(AccessGroupCategory, UpdateAccessGroupMovesAnItemWithItsClass) {
  // Stored without a group, the item starts in kOwnGroup. The move below is given neither data nor
  // accessibility, so both have to survive unchanged.
  ASSERT_TRUE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(
      Bytes{4}, kService, kAccount, pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, std::nullopt));
  log_.clear();
  LWKeychainAccessGroup::qvlwUpdateKeyChainItemAccessGroup(kService, kAccount, std::string(kGroup));
  EXPECT_TRUE(
      logged("[Lanternway:Debug] ", std::string(kMove) + "qvu_updateKeyChainItemAccessGroup -- Service: " + kService));
  EXPECT_TRUE(logged("[Lanternway:Debug] ",
                     std::string(kMove) + "Keychain item found. Updating access group. -- Service: " + kService));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(kGroup, all[0].accessGroup);
  EXPECT_EQ(pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, all[0].accessibility);
  EXPECT_EQ(Bytes{4}, all[0].data);

  log_.clear();
  // With no item to move, the lookup fails with -25300, and the log line is where this shows.
  LWKeychainAccessGroup::qvlwUpdateKeyChainItemAccessGroup("Missing", kAccount, std::string(kGroup));
  EXPECT_TRUE(logged("[Lanternway:Error] ",
                     std::string(kMove) + "Unable to retrieve keychain item with service Missing, result=-25300"));
}

}  // namespace
