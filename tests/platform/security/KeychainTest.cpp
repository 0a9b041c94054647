/*
 * Runs the keychain's add, copy, update and delete calls against a temporary device, from plain
 * use to damaged, full and interrupted stores. What a call may reach depends on the app process
 * running at that moment, so tests switch apps with becomeApp before they check groups. Results
 * are checked through the calls themselves and also behind them, through keychain() or the bytes
 * of the store file. The LW_APP_MAIN bodies run as separate app processes, started by name, and
 * meet through the device's root folder.
 */
#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "platform/host/FaultInjectingEnv.h"
#include "platform/security/KeychainStore.h"
#include "tests/support/CrashPoints.h"
#include "tests/support/PythonPeer.h"
#include "tests/platform/security/SecurityTestSupport.h"

namespace {

using namespace pf;
using sectest::kHostApp;

constexpr const char* kOtherApp = "com.example.other";
constexpr const char* kSharedGroup = "group.example.shared";
// The entitlement test installs this app itself, with the two TEAM groups as its keychain access
// groups. Their order matters, as the first one becomes the default group.
constexpr const char* kSuiteApp = "com.example.suite";
constexpr const char* kSuiteGroup = "TEAM.com.example.suite";
constexpr const char* kKeysGroup = "TEAM.com.example.keys";

// Builds requests for the host app's account, so that a test states just what differs. The fixture
// hides pf::Keychain inside this namespace, which is why the class is spelled in full where it is
// meant.
class Keychain : public sectest::RunningApp {
 protected:
  // Leaves the access group unset, so the item lands in the running app's default group unless the
  // test names another. Being static, it can be called from lambdas that capture nothing.
  static KeychainAddRequest item(std::string service, SecretBytes data,
                                 Accessibility accessibility = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly) {
    KeychainAddRequest add;
    add.service = std::move(service);
    add.account = kHostApp;
    add.accessibility = accessibility;
    add.data = std::move(data);
    return add;
  }
  static KeychainQuery query(std::string service, bool returnData = true) {
    KeychainQuery q;
    q.service = std::move(service);
    q.account = kHostApp;
    q.returnData = returnData;
    return q;
  }
  // The object behind the calls of this device: failures queued on it hit the tests' own calls,
  // and the prompts it lists are the ones those calls showed.
  std::shared_ptr<pf::Keychain> keychain() { return pf::Keychain::of(*device); }
};

TEST_F(Keychain, AddCopyUpdateDeleteWithTheOSStatusCodes) {
  KeychainItem found;
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc", {1, 2, 3})));
  // Data is no part of an item's identity, so other bytes under the same service and account are
  // still a duplicate, and the read below finds 1, 2, 3 unchanged.
  EXPECT_EQ(errSecDuplicateItem, secItemAdd(item("Svc", {9})));

  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ(Bytes({1, 2, 3}), found.data);
  EXPECT_EQ(kHostApp, found.accessGroup);
  EXPECT_EQ(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, found.accessibility);

  // Attributes only: no data.
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc", false), &found));
  // found still held 1, 2, 3 from the read before, so this also shows that the call clears old
  // data.
  EXPECT_TRUE(found.data.empty());
  // With a null result the status alone says whether the item is there.
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), nullptr));

  KeychainUpdate update;
  update.data = SecretBytes{7};
  update.accessibility = kSecAttrAccessibleAlways;
  // Changes the item in place: the count further down is still one.
  EXPECT_EQ(errSecSuccess, secItemUpdate(query("Svc", false), update));
  EXPECT_EQ(errSecItemNotFound, secItemUpdate(query("Missing", false), update));
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ(Bytes({7}), found.data);
  EXPECT_EQ(kSecAttrAccessibleAlways, found.accessibility);
  EXPECT_EQ(1u, keychain()->allItems().size());

  EXPECT_EQ(errSecSuccess, secItemDelete(query("Svc", false)));
  EXPECT_EQ(errSecItemNotFound, secItemDelete(query("Svc", false)));
  EXPECT_TRUE(keychain()->allItems().empty());
}

// Only generic passwords are kept: a query of another item class matches
// nothing, one of the generic-password class (or none) finds the item.
TEST_F(Keychain, OnlyTheGenericPasswordClassHoldsItems) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  for (const char* itemClass : {kSecClassInternetPassword, kSecClassCertificate, kSecClassKey, kSecClassIdentity}) {
    SCOPED_TRACE(itemClass);
    KeychainQuery other = query("Svc");
    other.itemClass = itemClass;
    EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(other, nullptr));
    // The refused delete must also leave the item alone, which the generic query below relies on.
    EXPECT_EQ(errSecItemNotFound, secItemDelete(other));
  }
  KeychainQuery generic = query("Svc");
  generic.itemClass = kSecClassGenericPassword;
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(generic, nullptr));
  // Without service or account the query matches every generic password the app can reach, here
  // the single one.
  KeychainQuery everyGeneric;
  everyGeneric.itemClass = kSecClassGenericPassword;
  EXPECT_EQ(errSecSuccess, secItemDelete(everyGeneric));
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Svc"), nullptr));
}

TEST_F(Keychain, ItemsAreSeparatedByServiceAndAccount) {
  auto other = item("Svc", {2});
  // The account alone sets this item apart from the next one added under Svc, so neither add is a
  // duplicate.
  other.account = "another.account";
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  EXPECT_EQ(errSecSuccess, secItemAdd(other));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc2", {3})));
  KeychainItem found;
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc2"), &found));
  EXPECT_EQ(Bytes({3}), found.data);
  // A delete by service alone takes both accounts.
  KeychainQuery byService;
  byService.service = "Svc";
  EXPECT_EQ(errSecSuccess, secItemDelete(byService));
  // Three items were added and two were under Svc, so Svc2 is the one left.
  EXPECT_EQ(1u, keychain()->allItems().size());
}

TEST_F(Keychain, NoAppProcessMeansNoKeychain) {
  pf::AppProcess::end();
  EXPECT_EQ(errSecNotAvailable, secItemAdd(item("Svc", {1})));
  EXPECT_EQ(errSecNotAvailable, secItemCopyMatching(query("Svc"), nullptr));
  // Puts the host app back, so that the fixture is left with a running app as it was before.
  pf::AppProcess::start({device.shared(), kHostApp});
}

TEST_F(Keychain, ServiceAndAccountOncePerGroupAndMovesCheckTheirTarget) {
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Private", {1})));
  auto shared = item("Shared", {2});
  shared.accessGroup = kSharedGroup;
  EXPECT_EQ(errSecSuccess, secItemAdd(shared));

  // A query with a group searches that group only.
  auto privateInShared = query("Private");
  privateInShared.accessGroup = kSharedGroup;
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(privateInShared, nullptr));

  // The same service and account may exist once per group.
  auto twin = item("Private", {4});
  twin.accessGroup = kSharedGroup;
  EXPECT_EQ(errSecSuccess, secItemAdd(twin));
  EXPECT_EQ(errSecDuplicateItem, secItemAdd(twin));

  // Moving an item into a group that holds its twin is a duplicate, and so is
  // moving both twins into one group; either leaves every item where it was.
  KeychainUpdate intoShared;
  intoShared.accessGroup = kSharedGroup;
  auto privateInDefault = query("Private", false);
  privateInDefault.accessGroup = kHostApp;
  // The group in the query picks the host's copy alone; the shared group already holds Private for
  // the same account.
  EXPECT_EQ(errSecDuplicateItem, secItemUpdate(privateInDefault, intoShared));
  // With no group the query matches both copies, and the two would end up with the same service,
  // account and group.
  EXPECT_EQ(errSecDuplicateItem, secItemUpdate(query("Private", false), intoShared));
  // The read names the host's group, so it must find 1; finding 4 would mean the twin had been
  // moved or had replaced it.
  privateInDefault.returnData = true;
  KeychainItem found;
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(privateInDefault, &found));
  EXPECT_EQ(Bytes({1}), found.data);

  KeychainUpdate intoDefault;
  intoDefault.accessGroup = kHostApp;
  // Shared has no twin in the default group, so this move goes through and the item answers with
  // its new group.
  EXPECT_EQ(errSecSuccess, secItemUpdate(query("Shared", false), intoDefault));
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Shared"), &found));
  EXPECT_EQ(kHostApp, found.accessGroup);
}

TEST_F(Keychain, AnAppIsEntitledToItsKeychainGroupsItsIdentifierAndItsAppGroups) {
  // This gives the app four groups: its two keychain access groups, its identifier and the shared
  // app group. The loop near the end adds an item to each.
  EXPECT_TRUE((device->installApp({kSuiteApp, {"suiteapp"}, {kSharedGroup}, true, {kSuiteGroup, kKeysGroup}})).ok());
  // An add without a group goes to the first keychain access group, else to
  // the bundle identifier.
  struct Case {
    const char* app;
    std::string defaultGroup;
  } defaults[] = {{kHostApp, kHostApp}, {kSuiteApp, kSuiteGroup}, {kOtherApp, kOtherApp}};
  for (const auto& c : defaults) {
    SCOPED_TRACE(c.app);
    becomeApp(c.app);
    auto add = item("Default", {1});
    add.account = c.app;
    ASSERT_EQ(errSecSuccess, secItemAdd(add));
    // The account is enough to find the item just added, because each app stores it under its own
    // name. For the suite app the group found must be TEAM.com.example.suite, not its identifier.
    KeychainQuery mine;
    mine.account = c.app;
    KeychainItem found;
    ASSERT_EQ(errSecSuccess, secItemCopyMatching(mine, &found));
    EXPECT_EQ(c.defaultGroup, found.accessGroup);
  }

  // Without a group, a query searches every group the app is entitled to,
  // and none other.
  becomeApp(kSuiteApp);
  for (const char* group : {kSuiteGroup, kKeysGroup, kSuiteApp, kSharedGroup}) {
    auto add = item(std::string("In ") + group, {2});
    add.accessGroup = group;
    ASSERT_EQ(errSecSuccess, secItemAdd(add)) << group;
    // The query names no group, so a hit shows that the search covered the group the item was just
    // put in.
    EXPECT_EQ(errSecSuccess, secItemCopyMatching(query(std::string("In ") + group), nullptr)) << group;
  }
  // The host's Default item exists, but in a group the suite app has no right to. As the query
  // names no group, the item is passed over as not found and no entitlement error is raised.
  KeychainQuery hostItem;
  hostItem.service = "Default";
  hostItem.account = kHostApp;
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(hostItem, nullptr));
  EXPECT_EQ(errSecItemNotFound, secItemDelete(hostItem));
}

TEST_F(Keychain, AGroupTheAppIsNotEntitledToIsRefused) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Private", {1})));
  auto shared = item("Shared", {2});
  shared.accessGroup = kSharedGroup;
  ASSERT_EQ(errSecSuccess, secItemAdd(shared));

  // From here the caller is an app entitled to neither the host's group nor the shared one.
  becomeApp(kOtherApp);
  auto own = item("Own", {3});
  own.account = kOtherApp;
  ASSERT_EQ(errSecSuccess, secItemAdd(own));
  // The flag picks the service as well as the data: reads and the update ask for Private, the
  // delete for Own. Neither name exists in the shared group for this app to find, so the expected
  // status shows that the group is checked before any search.
  auto inGroup = [](const char* group, bool returnData = true) {
    KeychainQuery q;
    q.service = returnData ? "Private" : "Own";
    q.accessGroup = group;
    q.returnData = returnData;
    return q;
  };
  struct Case {
    const char* what;
    std::function<OSStatus()> call;
  } cases[] = {
      {"read the host's default group", [&] { return secItemCopyMatching(inGroup(kHostApp), nullptr); }},
      {"read the host's app group", [&] { return secItemCopyMatching(inGroup(kSharedGroup), nullptr); }},
      {"plant an item in the host's group",
       [&] {
         auto plant = item("Private", {9});
         plant.accessGroup = kHostApp;
         return secItemAdd(plant);
       }},
      {"change the host's item",
       [&] {
         KeychainUpdate u;
         u.data = SecretBytes{9};
         return secItemUpdate(inGroup(kHostApp), u);
       }},
      {"move its own item into the host's group",
       [&] {
         // The query itself is allowed and matches the app's own item; the target group is what
         // gets the call refused.
         KeychainUpdate u;
         u.accessGroup = kHostApp;
         KeychainQuery ownItem;
         ownItem.service = "Own";
         return secItemUpdate(ownItem, u);
       }},
      {"delete from the host's group", [&] { return secItemDelete(inGroup(kSharedGroup, false)); }},
  };
  for (const auto& c : cases) EXPECT_EQ(errSecMissingEntitlement, c.call()) << c.what;

  // Every item as it was, where it was.
  std::vector<std::string> stored;
  // allItems() isn't limited by the running app's entitlements, so it lists the host's items while
  // the other app runs. The first data byte is enough to tell an item that was changed.
  for (const auto& i : keychain()->allItems())
    stored.push_back(i.service + "@" + i.accessGroup + "=" + std::to_string(i.data[0]));
  EXPECT_EQ((std::vector<std::string>{"Private@com.example.host=1", "Shared@group.example.shared=2",
                                      "Own@com.example.other=3"}),
            stored);
}

TEST_F(Keychain, WhenUnlockedClassesNeedAnUnlockedDevice) {
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Unlocked", {1}, kSecAttrAccessibleWhenUnlockedThisDeviceOnly)));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Always", {2}, kSecAttrAccessibleAlways)));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("AfterFirst", {3}, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)));
  EXPECT_TRUE((device->setLocked(true)).ok());
  EXPECT_EQ(errSecInteractionNotAllowed, secItemCopyMatching(query("Unlocked"), nullptr));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Always"), nullptr));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("AfterFirst"), nullptr));
  // An add is judged by the class of the new item, while the update below is judged by the class
  // of the stored one, since it names no class itself.
  EXPECT_EQ(errSecInteractionNotAllowed, secItemAdd(item("New", {4}, kSecAttrAccessibleWhenUnlocked)));
  KeychainUpdate update;
  update.data = SecretBytes{5};
  EXPECT_EQ(errSecInteractionNotAllowed, secItemUpdate(query("Unlocked", false), update));
  EXPECT_TRUE((device->setLocked(false)).ok());
  KeychainItem found;
  // Once unlocked, the item reads as 1, so the refused update wrote nothing.
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Unlocked"), &found));
  EXPECT_EQ(Bytes({1}), found.data);
}

TEST_F(Keychain, PasscodeOnlyClassNeedsAPasscodeAndGoesWithIt) {
  auto probe = item("AccessControlService", {1, 2, 3, 4}, kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly);
  probe.accessControl =
      secAccessControlCreateWithFlags(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, kSecAccessControlUserPresence);
  ASSERT_TRUE(probe.accessControl);
  // No passcode is set yet, so the class can't be honoured and nothing may be stored.
  EXPECT_EQ(errSecAuthFailed, secItemAdd(probe));
  EXPECT_TRUE(keychain()->allItems().empty());

  EXPECT_TRUE((device->setPasscodeSet(true)).ok());
  EXPECT_EQ(errSecSuccess, secItemAdd(probe));
  // Asks for attributes alone, so the user-presence control brings up no prompt.
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("AccessControlService", false), nullptr));

  EXPECT_TRUE((device->setPasscodeSet(false)).ok());
  // The store lists no items afterwards, so the item has been removed with the passcode and isn't
  // merely hidden from queries.
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("AccessControlService", false), nullptr));
  EXPECT_TRUE(keychain()->allItems().empty());
}

// Holds one item that needs user presence, on a device with a passcode. Its class is a
// when-unlocked one, so it outlasts the removal of the passcode, which the passcode test depends
// on.
class KeychainUserPresence : public Keychain {
 protected:
  void SetUp() override {
    Keychain::SetUp();
    EXPECT_TRUE((device->setPasscodeSet(true)).ok());
    auto add = item("KeysUserPresenceService", {4, 2}, kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    add.accessControl =
        secAccessControlCreateWithFlags(kSecAttrAccessibleWhenUnlockedThisDeviceOnly, kSecAccessControlUserPresence);
    // No prompt may show during the add, so its success means that storing such an item needs no
    // authentication; reading its data does.
    add.authenticationUI = AuthenticationUI::Fail;
    ASSERT_EQ(errSecSuccess, secItemAdd(add));
  }
  KeychainQuery prompted() {
    auto q = query("KeysUserPresenceService");
    q.operationPrompt = "Authenticate to access secure apps.";
    return q;
  }
};

TEST_F(KeychainUserPresence, DataOnlyAfterThePromptSucceeds) {
  struct Case {
    AuthenticationOutcome outcome;
    OSStatus status;
  } cases[] = {
      {AuthenticationOutcome::Success, errSecSuccess},
      {AuthenticationOutcome::UserCancelled, errSecUserCanceled},
      {AuthenticationOutcome::SystemCancelled, errSecUserCanceled},
      {AuthenticationOutcome::Failed, errSecAuthFailed},
      {AuthenticationOutcome::PasscodeNotSet, errSecAuthFailed},
  };
  // Each case must show exactly one prompt, whether it is accepted or refused, so the count rises
  // by one per round.
  std::size_t prompts = 0;
  for (const auto& c : cases) {
    // Decides how the next prompt is answered, so it has to come before the read.
    EXPECT_TRUE((device->scriptAuthenticationOutcome(c.outcome)).ok());
    KeychainItem found;
    EXPECT_EQ(c.status, secItemCopyMatching(prompted(), &found)) << static_cast<int>(c.outcome);
    // A refused read must hand out no bytes, not even along with an error status.
    const Bytes expected = c.status == errSecSuccess ? Bytes{4, 2} : Bytes{};
    EXPECT_EQ(expected, found.data);
    // The flag is checked only for a successful read; after a refusal the condition holds whatever
    // found contains.
    EXPECT_TRUE(found.userPresence || c.status != errSecSuccess);
    ASSERT_EQ(++prompts, keychain()->promptsShown().size());
    EXPECT_EQ("Authenticate to access secure apps.", keychain()->promptsShown().back());
  }
}

TEST_F(KeychainUserPresence, NoPromptForAttributesOrWhenTheUIMayNotShow) {
  // A prompt would be answered with a cancel, so the successes below can't have come from one.
  EXPECT_TRUE((device->scriptAuthenticationOutcome(AuthenticationOutcome::UserCancelled)).ok());
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("KeysUserPresenceService", false), nullptr));
  auto noUI = prompted();
  noUI.authenticationUI = AuthenticationUI::Fail;
  // The data would need a prompt, and the query forbids it. The status differs from a user's
  // refusal, which would be errSecUserCanceled.
  EXPECT_EQ(errSecInteractionNotAllowed, secItemCopyMatching(noUI, nullptr));
  // Deleting doesn't reveal the data and goes through without authentication.
  EXPECT_EQ(errSecSuccess, secItemDelete(query("KeysUserPresenceService", false)));
  EXPECT_TRUE(keychain()->promptsShown().empty());
}

TEST_F(KeychainUserPresence, FailsWithoutADevicePasscode) {
  EXPECT_TRUE((device->setPasscodeSet(false)).ok());
  EXPECT_TRUE((device->setBiometricsSet(true)).ok());  // biometrics alone do not stand in for the device owner
  // The answer is a failed authentication, not a missing item: the item is still stored and reads
  // again once the passcode is back.
  EXPECT_EQ(errSecAuthFailed, secItemCopyMatching(prompted(), nullptr));
  EXPECT_TRUE((device->setPasscodeSet(true)).ok());
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(prompted(), nullptr));
}

TEST_F(KeychainUserPresence, ReadFromAnotherThreadWaitsForThePrompt) {
  // Starts at a value other than errSecSuccess, so a thread that stored no status can't pass for a
  // success.
  std::atomic<OSStatus> status{1};
  KeychainItem found;
  std::thread reader([&] { status = secItemCopyMatching(prompted(), &found); });
  // found is a plain object written by the thread, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(errSecSuccess, status.load());
  EXPECT_EQ(Bytes({4, 2}), found.data);
}

TEST_F(Keychain, InjectedFailuresHitTheNextCallOnly) {
  struct Case {
    KeychainOperation operation;
    OSStatus status;
    std::function<OSStatus()> call;
  } cases[] = {
      {KeychainOperation::Add, errSecInteractionNotAllowed, [] { return secItemAdd(item("Svc", {1})); }},
      {KeychainOperation::CopyMatching, errSecUserCanceled, [] { return secItemCopyMatching(query("Svc"), nullptr); }},
      {KeychainOperation::Update, errSecAuthFailed,
       [] {
         KeychainUpdate u;
         u.data = SecretBytes{2};
         return secItemUpdate(query("Svc", false), u);
       }},
      {KeychainOperation::Delete, errSecInteractionNotAllowed, [] { return secItemDelete(query("Svc", false)); }},
  };
  for (const auto& c : cases) {
    // The repeated call has to succeed, so copy, update and delete need an item to work on, while
    // an add would meet a duplicate if one were there.
    if (c.operation != KeychainOperation::Add) {
      ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
    }
    // The injected status replaces the call's work as well as its answer. A first delete that had
    // really deleted would make the second answer errSecItemNotFound, and a first add that had
    // stored would make it a duplicate.
    keychain()->failNext(c.operation, c.status);
    EXPECT_EQ(c.status, c.call());
    EXPECT_EQ(errSecSuccess, c.call());
    // The status is ignored because the delete case has already removed the item.
    secItemDelete(query("Svc", false));
  }

  keychain()->failNext(KeychainOperation::CreateAccessControl, errSecParam);
  SecurityError error;
  EXPECT_FALSE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, kSecAccessControlUserPresence, &error));
  EXPECT_EQ(errSecParam, error.code);
  EXPECT_TRUE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, kSecAccessControlUserPresence));
  // No injected failure is left at this point, so the refusal comes from the flag value itself.
  EXPECT_FALSE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, 1u << 5, &error));
}

TEST_F(Keychain, StoreIsPrivateToTheOwner) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  struct stat st {};
  ASSERT_EQ(0, ::stat(keychain()->storePath().c_str(), &st));
  // The mask keeps the permission bits and drops the file type. 0600 lets the owner read and write
  // and gives group and others nothing.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(keychain()->storePath().parent_path().c_str(), &st));
  // The folder needs the execute bit to be entered, hence 0700 where the file has 0600.
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

// --- A damaged or failing store ---------------------------------------------------

Bytes readFile(const std::filesystem::path& path) {
  // A file that can't be opened reads as empty, so callers that need content check the size.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

void writeFile(const std::filesystem::path& path, ByteView bytes) {
  // Truncating matters when the new bytes are fewer than the old ones; otherwise the tail of the
  // previous content would stay.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(KeychainStoreFile, RoundTripsEveryField) {
  std::vector<KeychainItem> items(2);
  items[0].service = "S";
  items[0].account = "A";
  items[0].accessGroup = "G";
  items[0].accessibility = kSecAttrAccessibleAlways;
  items[0].userPresence = true;
  // Holds a zero and the largest byte value, so a codec that stopped at a zero byte or treated
  // bytes as signed would show.
  items[0].data = {0, 1, 2, 255};
  items[1].service = "T";
  // Everything else stays at its default, which covers an item with empty strings and no data.
  items[1].synchronizable = true;
  const detail::KeychainContents decoded = detail::decodeKeychainItems(*detail::encodeKeychainItems(items));
  EXPECT_EQ(errSecSuccess, decoded.damage);
  ASSERT_EQ(2u, decoded.items.size());
  EXPECT_EQ("S", decoded.items[0].service);
  EXPECT_EQ("A", decoded.items[0].account);
  EXPECT_EQ("G", decoded.items[0].accessGroup);
  EXPECT_EQ(kSecAttrAccessibleAlways, decoded.items[0].accessibility);
  EXPECT_TRUE(decoded.items[0].userPresence);
  EXPECT_FALSE(decoded.items[0].synchronizable);
  EXPECT_EQ(Bytes({0, 1, 2, 255}), decoded.items[0].data);
  EXPECT_TRUE(decoded.items[1].synchronizable);
  EXPECT_TRUE(decoded.items[1].data.empty());
}

// Three items, First to Third, in a store that is then damaged: the items
// that are still intact stay readable, everything else answers errSecDecode
// (never "not found"), and nothing writes over the file.
class KeychainDamagedStore : public Keychain {
 protected:
  // The last byte is the item's number, which makes each sequence unique in the file: Second holds
  // 0x11, 0x22, 0x33, 0x02. offsetOf depends on that.
  static SecretBytes dataOf(std::uint8_t n) { return {0x11, 0x22, 0x33, n}; }

  void SetUp() override {
    Keychain::SetUp();
    std::uint8_t n = 1;
    for (const char* service : {"First", "Second", "Third"})
      ASSERT_EQ(errSecSuccess, secItemAdd(item(service, dataOf(n++))));
    // The whole store, kept in memory; each damage case starts from a copy of it.
    file_ = readFile(keychain()->storePath());
    ASSERT_GE(file_.size(), 100u);
    // SQLite keeps its page size big-endian in bytes 16 and 17 of the header, so 0x10 and 0x00
    // give 0x1000, or 4096. The size check above must come first, as it makes sure that the header
    // is there.
    pageSize_ = std::size_t(file_[16]) << 8 | file_[17];
    ASSERT_EQ(0u, file_.size() % pageSize_);
  }

  // Where a byte sequence found once in the file starts.
  std::size_t offsetOf(ByteView needle) const {
    const auto at = std::search(file_.begin(), file_.end(), needle.begin(), needle.end());
    EXPECT_NE(at, file_.end());
    // Searching again from one byte further must find nothing. With a second match, a flipped byte
    // might damage something other than the item meant.
    EXPECT_EQ(file_.end(), std::search(at + 1, file_.end(), needle.begin(), needle.end()));
    return static_cast<std::size_t>(at - file_.begin());
  }

  Bytes file_;
  std::size_t pageSize_ = 0;
};

TEST_F(KeychainDamagedStore, ReadsWhatIsIntactAndNeverWritesOverIt) {
  const std::size_t secondData = offsetOf(dataOf(2));
  // The items table's root page, the first after the schema's.
  ASSERT_EQ(0x0d, file_[pageSize_]);
  // Flips the lowest bit of one byte and leaves the size alone: the page type 0x0d becomes 0x0c,
  // which is no SQLite page type. The inner lambda captures at by value because it outlives the
  // call that made it.
  auto flip = [](std::size_t at) {
    return [at](Bytes f) {
      f[at] ^= 0x01;
      return f;
    };
  };
  struct Case {
    const char* damage;
    // Takes and returns the bytes by value, so file_ stays whole for the next case.
    std::function<Bytes(Bytes)> apply;
    std::set<std::string> readable;  // which of First, Second, Third still read
  } cases[] = {
      {"truncated to nothing", [](Bytes) { return Bytes(); }, {}},
      {"truncated inside the header", [](Bytes f) { return Bytes(f.data(), 3); }, {}},
      {"truncated to its first page", [&](Bytes f) { return Bytes(f.data(), pageSize_); }, {}},
      {"truncated before its last byte", [](Bytes f) { return Bytes(f.data(), f.size() - 1); }, {}},
      {"a flipped byte in the header", flip(2), {}},
      {"a flipped byte in the items table's page type", flip(pageSize_), {}},
      {"a flipped byte in the second item's data", flip(secondData + 1), {"First", "Third"}},
      {"a stray byte after the last page",
       [](Bytes f) {
         // One extra byte makes the size no multiple of the page size, just as the cut of the last
         // byte does, and in both cases no item is trusted.
         f.push_back(0);
         return f;
       },
       {}},
  };
  const char* services[] = {"First", "Second", "Third"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const Bytes damaged = c.apply(file_);
    writeFile(keychain()->storePath(), damaged);

    for (std::uint8_t i = 0; i < 3; ++i) {
      KeychainItem found;
      const OSStatus status = secItemCopyMatching(query(services[i]), &found);
      if (c.readable.count(services[i])) {
        EXPECT_EQ(errSecSuccess, status) << services[i];
        // SetUp numbered the items from 1 and this loop counts from 0, so First at index 0 must
        // hold dataOf(1).
        EXPECT_EQ(dataOf(i + 1), found.data) << services[i];
      } else {
        EXPECT_EQ(errSecDecode, status) << services[i];
      }
    }
    // This service was never stored, yet the answer is still errSecDecode: a damaged store can't
    // tell whether a missing item was lost.
    EXPECT_EQ(errSecDecode, secItemCopyMatching(query("Missing"), nullptr));
    // Lists what is intact and leaves out the rest: two items when the second one's data is
    // flipped, none in the other cases.
    EXPECT_EQ(c.readable.size(), keychain()->allItems().size());

    KeychainUpdate update;
    update.data = SecretBytes{9};
    EXPECT_EQ(errSecDecode, secItemAdd(item("New", {9})));
    // First still reads when just Second is damaged, but it can't be changed or deleted either,
    // because a write could destroy what might be recovered.
    EXPECT_EQ(errSecDecode, secItemUpdate(query("First", false), update));
    EXPECT_EQ(errSecDecode, secItemDelete(query("First", false)));
    // Compares every byte, so even a repair of the damaged file would fail here.
    EXPECT_EQ(damaged, readFile(keychain()->storePath()));
  }
}

// Another writer's commit (Python's sqlite3 here, committing as another
// process would) keeps this process's connection: the next query sees the
// commit and checks the rows it reads, not the whole file, so a row the
// writer left damaged shows only once it is read.
TEST_F(Keychain, AnotherWritersCommitIsSeenAndItsRowsCheckedAsTheyAreRead) {
  for (const char* service : {"First", "Second", "Third"})
    ASSERT_EQ(errSecSuccess, secItemAdd(item(service, {1, 2, 3})));
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("First"), nullptr));

  // The script changes Second's data and leaves its stored checksum as it was, so that row no
  // longer matches. Third is removed by an ordinary delete and does no damage.
  auto other = lwtest::runPython(
      "import sqlite3, sys\n"
      "con = sqlite3.connect(sys.argv[1])\n"
      "con.execute('UPDATE items SET data = ? WHERE service = ?', (b'\\x09', b'Second'))\n"
      "con.execute('DELETE FROM items WHERE service = ?', (b'Third',))\n"
      "con.commit()\n",
      {keychain()->storePath().string()});
  ASSERT_EQ(0, other.status) << other.output;

  KeychainItem found;
  // The answer is not found, not damage, since nothing has read Second since the commit.
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Third"), nullptr));
  // This add has to come before the read of Second. That read uncovers the damage, and from then
  // on adds are refused, as the last line shows.
  EXPECT_EQ(errSecSuccess, secItemAdd(item("New", {4})));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("First"), &found));
  EXPECT_EQ((SecretBytes{1, 2, 3}), found.data);
  EXPECT_EQ(errSecDecode, secItemCopyMatching(query("Second"), &found));  // its checksum no longer holds
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("New"), &found));
  EXPECT_EQ(errSecDecode, secItemAdd(item("Newer", {5})));  // a damaged store takes no change
}

TEST_F(Keychain, AStoreThatCannotBeReadOrWrittenAnswersAnIOError) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  const auto store = keychain()->storePath();

  // A folder in the file's place.
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  EXPECT_EQ(errSecIO, secItemCopyMatching(query("Svc"), nullptr));
  EXPECT_EQ(errSecIO, secItemAdd(item("New", {2})));
  KeychainUpdate update;
  update.data = SecretBytes{3};
  EXPECT_EQ(errSecIO, secItemUpdate(query("Svc", false), update));
  EXPECT_EQ(errSecIO, secItemDelete(query("Svc", false)));
  // A failed call must not clear the obstacle away by replacing the folder with a new file.
  EXPECT_TRUE(std::filesystem::is_directory(store));
  EXPECT_FALSE(std::filesystem::exists(store.string() + ".tmp"));
  // With nothing in its place, the next add can create a new store.
  std::filesystem::remove(store);

  // A keychain folder that refuses new files (root writes anyway).
  if (::geteuid() != 0) {
    ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
    const Bytes before = readFile(store);
    ::chmod(store.parent_path().c_str(), 0500);
    // Mode 0500 lets the folder be entered and listed but takes no new files, and a change needs
    // to create one beside the store. The read that follows needs none and still works.
    EXPECT_EQ(errSecIO, secItemAdd(item("New", {2})));
    EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), nullptr));
    ::chmod(store.parent_path().c_str(), 0700);
    EXPECT_EQ(before, readFile(store));
  }
}

// A disk that fills up while the store is written: the file-size limit makes
// the write of the new store fail as a full disk would.
LW_APP_MAIN(KeychainOnAFullDisk) {
  KeychainAddRequest first;
  first.service = "First";
  first.account = kHostApp;
  first.accessibility = kSecAttrAccessibleAlways;
  first.data = {1, 2, 3};
  EXPECT_EQ(errSecSuccess, secItemAdd(first));
  // Taken before the limit is set, together with the bytes that must still be there at the end.
  const auto store = pf::Keychain::of(lwtest::currentApp().device())->storePath();
  const Bytes before = readFile(store);

  ::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal would
  // end the process.
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Lowers the soft limit and keeps the hard one as it was. No file may grow past 4096 bytes from
  // here on.
  limit.rlim_cur = 4096;
  EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));

  KeychainAddRequest large;
  large.service = "Large";
  large.account = kHostApp;
  large.accessibility = kSecAttrAccessibleAlways;
  // 64 * 1024 is 65536 bytes, sixteen times the limit, so the item can't fit.
  large.data = SecretBytes(64 * 1024);
  EXPECT_EQ(errSecIO, secItemAdd(large));
  KeychainQuery firstQuery;
  firstQuery.service = "First";
  KeychainUpdate grow;
  grow.data = SecretBytes(64 * 1024);
  // Growing an existing item takes the same path to failure, and here the old data is at stake as
  // well.
  EXPECT_EQ(errSecIO, secItemUpdate(firstQuery, grow));

  // Both failed changes must leave the file exactly as it was, with no pages half written.
  EXPECT_EQ(before, readFile(store));
  EXPECT_FALSE(std::filesystem::exists(store.string() + ".tmp"));
  firstQuery.returnData = true;
  KeychainItem found;
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(firstQuery, &found));
  EXPECT_EQ(Bytes({1, 2, 3}), found.data);
  return 0;
}

TEST(KeychainFullDisk, AFailedWriteAnswersAnIOErrorAndKeepsTheStore) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({kHostApp, {"hostapp"}, {}})).ok());
  // The limit and the ignored signal hold for a whole process, so the body runs in one of its own
  // and the other tests aren't affected.
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainOnAFullDisk"}));
}

// Persistence: a later app process, in another OS process, finds the item.
LW_APP_MAIN(KeychainWriter) {
  KeychainAddRequest add;
  add.service = "Persisted";
  add.account = kHostApp;
  add.accessibility = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  add.data = {9, 8, 7};
  EXPECT_EQ(errSecSuccess, secItemAdd(add));
  return 0;
}

LW_APP_MAIN(KeychainReader) {
  KeychainQuery q;
  q.service = "Persisted";
  q.account = kHostApp;
  q.returnData = true;
  KeychainItem found;
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(q, &found));
  // These are the bytes KeychainWriter stores; the two bodies have to be changed together.
  EXPECT_EQ(Bytes({9, 8, 7}), found.data);
  return 0;
}

TEST(KeychainPersistence, ARestartedAppFindsItsItems) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({kHostApp, {"hostapp"}, {}})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainWriter"}));
  // runApp has returned the writer's exit status by now, so that process is over and the item can
  // come only from the device's files.
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainReader"}));
}

}  // namespace

namespace {

// The store through the door: a crash at any step of a change leaves the old
// store or the new one, whole, and a failed step answers errSecIO.
TEST_F(Keychain, ACrashAtAnyStepOfAnAddLeavesTheOldOrTheNewStore) {
  int sawOld = 0, sawNew = 0;
  // The first function sets up a store holding just Old, the second makes the change that gets cut
  // off, and the third looks at what is left at each point.
  lwtest::forEachCrashPoint(
      [&] {
        // The status is ignored here and on the next line, since either item may be missing when a
        // round starts.
        secItemDelete(query("New", false));
        secItemDelete(query("Old", false));
        ASSERT_EQ(errSecSuccess, secItemAdd(item("Old", {1})));
      },
      [&] { secItemAdd(item("New", {2})); },
      [&](const lwtest::CrashPoint& point) {
        SCOPED_TRACE(point.lastCall);
        KeychainItem found;
        ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Old"), &found));
        EXPECT_EQ(Bytes({1}), found.data);
        // Old has to be there whatever happened. New may be stored or absent; another status such
        // as errSecDecode would mean a store that is neither the old one nor the new one.
        const OSStatus fresh = secItemCopyMatching(query("New"), &found);
        EXPECT_TRUE(fresh == errSecSuccess || fresh == errSecItemNotFound) << fresh;
        (fresh == errSecSuccess ? sawNew : sawOld)++;
      });
  // Without at least one of each outcome, the crash points would all lie on one side of the commit
  // and the test would show little.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);  // with no crash the add is whole
}

TEST_F(Keychain, AFailedStepOfAChangeAnswersAnIOErrorAndKeepsTheStore) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Old", {1})));
  // The steps of a transaction: the folder's lock, the writes, the syncs,
  // and the journal's removal that commits it.
  for (EnvCall step : {EnvCall::Lock, EnvCall::Write, EnvCall::Sync, EnvCall::Remove}) {
    SCOPED_TRACE(envCallName(step));
    // Clears a New left by an earlier round, so that the add can't fail as a duplicate.
    secItemDelete(query("New", false));
    FaultInjectingEnv env;
    {
      // The faults last until this block ends, so the reads after it use the normal environment
      // and show what is really stored.
      ScopedEnv use(env);
      if (step == EnvCall::Lock) {
        env.refuseLocks();  // the device state's lock comes first; it reads as defaults without one
      } else {
        env.failCall(step);
      }
      EXPECT_EQ(errSecIO, secItemAdd(item("New", {2})));
    }
    KeychainItem found;
    // The add has answered an error, so it must not have taken effect, not even when the failing
    // step was the last one.
    EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("New"), &found));
    ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Old"), &found));
    EXPECT_EQ(Bytes({1}), found.data);
  }
}

}  // namespace

namespace {

// --- The database and the file of earlier releases -----------------------------

KeychainItem legacyItem(const char* service, std::uint8_t data) {
  KeychainItem item;
  item.service = service;
  item.account = kHostApp;
  item.accessGroup = kHostApp;
  item.accessibility = kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly;
  item.data = {data};
  return item;
}

// A keychain folder holding only a version-2 file of Old1 and Old2 (the
// second cut short when `damaged`).
void putLegacyFile(const std::filesystem::path& folder, bool damaged) {
  // Takes the database away along with everything else, so the items can come only from the old
  // file.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<KeychainItem> items;
  items.push_back(legacyItem("Old1", 1));
  items.push_back(legacyItem("Old2", 2));
  Bytes file(detail::encodeKeychainItems(items)->view());
  // Dropping the last byte cuts into Old2, the last item written, and leaves Old1 whole.
  if (damaged) file.resize(file.size() - 1);
  writeFile(folder / "items.db", file);
}

TEST_F(Keychain, AVersion2FileMovesIntoTheDatabaseOnce) {
  const auto folder = device->keychainDirectory();
  const auto legacy = folder / "items.db";
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "whole");
    putLegacyFile(folder, damaged);
    const Bytes before = readFile(legacy);
    KeychainItem found;
    // The first query after the file is put there also moves it, so it must already find Old1.
    ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Old1"), &found));
    EXPECT_EQ(Bytes({1}), found.data);
    // A damaged Old2 is simply absent afterwards. The new database is itself sound, so the answer
    // is not found and not errSecDecode.
    EXPECT_EQ(damaged ? errSecItemNotFound : errSecSuccess, secItemCopyMatching(query("Old2"), &found));
    EXPECT_FALSE(std::filesystem::exists(legacy));
    // What did not read is kept aside, never dropped.
    EXPECT_EQ(damaged, std::filesystem::exists(folder / "items.db.damaged"));
    if (damaged) {
      // The file set aside keeps all its bytes, including the part that was read and moved.
      EXPECT_EQ(before, readFile(folder / "items.db.damaged"));
    }
    // Moved once: a delete stays a delete.
    ASSERT_EQ(errSecSuccess, secItemDelete(query("Old1", false)));
    // Were the old file read again, Old1 would be back after its delete.
    EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Old1"), &found));
  }
}

TEST_F(Keychain, ACrashAtAnyStepOfTheMoveLosesNoItem) {
  const auto folder = device->keychainDirectory();
  int crashes = 0;
  // The step that gets cut off is a plain read, because reading is what sets off the move.
  lwtest::forEachCrashPoint([&] { putLegacyFile(folder, false); }, [&] { secItemCopyMatching(query("Old1"), nullptr); },
                            [&](const lwtest::CrashPoint& point) {
                              SCOPED_TRACE(point.lastCall);
                              ++crashes;
                              for (auto [service, data] : {std::pair{"Old1", 1}, std::pair{"Old2", 2}}) {
                                KeychainItem found;
                                // The query made after the crash completes a move that was cut
                                // off, so both items must be found wherever it stopped.
                                ASSERT_EQ(errSecSuccess, secItemCopyMatching(query(service), &found)) << service;
                                EXPECT_EQ(Bytes({static_cast<std::uint8_t>(data)}), found.data);
                              }
                              // Exactly two items: a move that is started again must not store
                              // either one twice.
                              EXPECT_EQ(2u, keychain()->allItems().size());
                              EXPECT_FALSE(std::filesystem::exists(folder / "items.db"));
                            });
  // Makes sure the move was really interrupted at many points; with hardly any, the checks above
  // would pass without showing much.
  EXPECT_GT(crashes, 10);
}

// Two app processes of one device adding at the same time lose nothing.
LW_APP_MAIN(KeychainBusyWriter) {
  for (int i = 0; i < 15; ++i) {
    KeychainAddRequest add;
    // The process id keeps the names of the two writers apart, and the counter those within one,
    // so no add can be a duplicate.
    add.service = "Busy-" + std::to_string(::getpid()) + "-" + std::to_string(i);
    add.account = kHostApp;
    add.accessibility = kSecAttrAccessibleAlways;
    add.data = {static_cast<std::uint8_t>(i)};
    EXPECT_EQ(errSecSuccess, secItemAdd(add));
  }
  return 0;
}

TEST(KeychainTwoProcesses, AddingAtOnceLosesNothing) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kHostApp, {"hostapp"}, {}}).ok());
  auto first = lwtest::spawnApp({device.root(), kHostApp, "KeychainBusyWriter"});
  // Started before the first is waited for, so that the two can overlap.
  auto second = lwtest::spawnApp({device.root(), kHostApp, "KeychainBusyWriter"});
  EXPECT_EQ(0, first.wait());
  EXPECT_EQ(0, second.wait());
  // Two writers with 15 items each make 30; a smaller number would mean that one had overwritten
  // the other's change.
  EXPECT_EQ(30u, pf::Keychain::of(*device)->allItems().size());
}

}  // namespace
