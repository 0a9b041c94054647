#include "platform/security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/security/KeychainStore.h"
#include "tests/platform/security/SecurityTestSupport.h"

namespace {

using namespace pf;
using sectest::kHostApp;

class Keychain : public sectest::RunningApp {
 protected:
  static KeychainAddRequest item(std::string service, std::vector<std::uint8_t> data,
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
  std::shared_ptr<pf::Keychain> keychain() { return pf::Keychain::of(*device); }
};

TEST_F(Keychain, AddCopyUpdateDeleteWithTheOSStatusCodes) {
  KeychainItem found;
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc", {1, 2, 3})));
  EXPECT_EQ(errSecDuplicateItem, secItemAdd(item("Svc", {9})));

  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3}), found.data);
  EXPECT_EQ(kHostApp, found.accessGroup);
  EXPECT_EQ(kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, found.accessibility);

  // Attributes only: no data.
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc", false), &found));
  EXPECT_TRUE(found.data.empty());
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), nullptr));

  KeychainUpdate update;
  update.data = std::vector<std::uint8_t>{7};
  update.accessibility = kSecAttrAccessibleAlways;
  EXPECT_EQ(errSecSuccess, secItemUpdate(query("Svc", false), update));
  EXPECT_EQ(errSecItemNotFound, secItemUpdate(query("Missing", false), update));
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc"), &found));
  EXPECT_EQ((std::vector<std::uint8_t>{7}), found.data);
  EXPECT_EQ(kSecAttrAccessibleAlways, found.accessibility);
  EXPECT_EQ(1u, keychain()->allItems().size());

  EXPECT_EQ(errSecSuccess, secItemDelete(query("Svc", false)));
  EXPECT_EQ(errSecItemNotFound, secItemDelete(query("Svc", false)));
  EXPECT_TRUE(keychain()->allItems().empty());
}

TEST_F(Keychain, ItemsAreSeparatedByServiceAndAccount) {
  auto other = item("Svc", {2});
  other.account = "another.account";
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  EXPECT_EQ(errSecSuccess, secItemAdd(other));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Svc2", {3})));
  KeychainItem found;
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Svc2"), &found));
  EXPECT_EQ((std::vector<std::uint8_t>{3}), found.data);
  // A delete by service alone takes both accounts.
  KeychainQuery byService;
  byService.service = "Svc";
  EXPECT_EQ(errSecSuccess, secItemDelete(byService));
  EXPECT_EQ(1u, keychain()->allItems().size());
}

TEST_F(Keychain, NoAppProcessMeansNoKeychain) {
  pf::AppProcess::end();
  EXPECT_EQ(errSecNotAvailable, secItemAdd(item("Svc", {1})));
  EXPECT_EQ(errSecNotAvailable, secItemCopyMatching(query("Svc"), nullptr));
  pf::AppProcess::start({device.shared(), kHostApp});
}

TEST_F(Keychain, AccessGroupsSeparateAppsAndUpdateMovesItems) {
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Private", {1})));
  auto shared = item("Shared", {2});
  shared.accessGroup = "group.example.shared";
  EXPECT_EQ(errSecSuccess, secItemAdd(shared));
  auto named = item("Named", {3});
  named.accessGroup = "TEAM.com.example.keys";
  EXPECT_EQ(errSecSuccess, secItemAdd(named));

  // The app's own groups are searched without naming one; a named group only when asked for.
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Shared"), nullptr));
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Named"), nullptr));
  auto inNamed = query("Named");
  inNamed.accessGroup = "TEAM.com.example.keys";
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(inNamed, nullptr));
  auto privateInShared = query("Private");
  privateInShared.accessGroup = "group.example.shared";
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(privateInShared, nullptr));

  // The same service and account may exist once per group.
  auto twin = item("Private", {4});
  twin.accessGroup = "TEAM.com.example.keys";
  EXPECT_EQ(errSecSuccess, secItemAdd(twin));

  // Moving an item into a group that already holds its twin is a duplicate.
  KeychainUpdate move;
  move.accessGroup = "TEAM.com.example.keys";
  EXPECT_EQ(errSecDuplicateItem, secItemUpdate(query("Private", false), move));
  EXPECT_EQ(errSecSuccess, secItemUpdate(query("Shared", false), move));
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("Shared"), nullptr));
  auto sharedInNamed = query("Shared");
  sharedInNamed.accessGroup = "TEAM.com.example.keys";
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(sharedInNamed, nullptr));

  // Another app sees neither the host's default group nor its app group.
  becomeApp("com.example.other");
  KeychainQuery any;
  any.service = "Private";
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(any, nullptr));
  EXPECT_EQ(errSecItemNotFound, secItemDelete(any));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(inNamed, nullptr));
}

TEST_F(Keychain, WhenUnlockedClassesNeedAnUnlockedDevice) {
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Unlocked", {1}, kSecAttrAccessibleWhenUnlockedThisDeviceOnly)));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("Always", {2}, kSecAttrAccessibleAlways)));
  EXPECT_EQ(errSecSuccess, secItemAdd(item("AfterFirst", {3}, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly)));
  device->setLocked(true);
  EXPECT_EQ(errSecInteractionNotAllowed, secItemCopyMatching(query("Unlocked"), nullptr));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("Always"), nullptr));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("AfterFirst"), nullptr));
  EXPECT_EQ(errSecInteractionNotAllowed, secItemAdd(item("New", {4}, kSecAttrAccessibleWhenUnlocked)));
  KeychainUpdate update;
  update.data = std::vector<std::uint8_t>{5};
  EXPECT_EQ(errSecInteractionNotAllowed, secItemUpdate(query("Unlocked", false), update));
  device->setLocked(false);
  KeychainItem found;
  ASSERT_EQ(errSecSuccess, secItemCopyMatching(query("Unlocked"), &found));
  EXPECT_EQ((std::vector<std::uint8_t>{1}), found.data);
}

TEST_F(Keychain, PasscodeOnlyClassNeedsAPasscodeAndGoesWithIt) {
  auto probe = item("AccessControlService", {1, 2, 3, 4}, kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly);
  probe.accessControl = secAccessControlCreateWithFlags(kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly,
                                                        kSecAccessControlUserPresence);
  ASSERT_TRUE(probe.accessControl);
  EXPECT_EQ(errSecAuthFailed, secItemAdd(probe));
  EXPECT_TRUE(keychain()->allItems().empty());

  device->setPasscodeSet(true);
  EXPECT_EQ(errSecSuccess, secItemAdd(probe));
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("AccessControlService", false), nullptr));

  device->setPasscodeSet(false);
  EXPECT_EQ(errSecItemNotFound, secItemCopyMatching(query("AccessControlService", false), nullptr));
  EXPECT_TRUE(keychain()->allItems().empty());
}

class KeychainUserPresence : public Keychain {
 protected:
  void SetUp() override {
    Keychain::SetUp();
    device->setPasscodeSet(true);
    auto add = item("KeysUserPresenceService", {4, 2}, kSecAttrAccessibleWhenUnlockedThisDeviceOnly);
    add.accessControl = secAccessControlCreateWithFlags(kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
                                                        kSecAccessControlUserPresence);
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
  std::size_t prompts = 0;
  for (const auto& c : cases) {
    device->scriptAuthenticationOutcome(c.outcome);
    KeychainItem found;
    EXPECT_EQ(c.status, secItemCopyMatching(prompted(), &found)) << static_cast<int>(c.outcome);
    const std::vector<std::uint8_t> expected =
        c.status == errSecSuccess ? std::vector<std::uint8_t>{4, 2} : std::vector<std::uint8_t>{};
    EXPECT_EQ(expected, found.data);
    EXPECT_TRUE(found.userPresence || c.status != errSecSuccess);
    ASSERT_EQ(++prompts, keychain()->promptsShown().size());
    EXPECT_EQ("Authenticate to access secure apps.", keychain()->promptsShown().back());
  }
}

TEST_F(KeychainUserPresence, NoPromptForAttributesOrWhenTheUIMayNotShow) {
  device->scriptAuthenticationOutcome(AuthenticationOutcome::UserCancelled);
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(query("KeysUserPresenceService", false), nullptr));
  auto noUI = prompted();
  noUI.authenticationUI = AuthenticationUI::Fail;
  EXPECT_EQ(errSecInteractionNotAllowed, secItemCopyMatching(noUI, nullptr));
  EXPECT_EQ(errSecSuccess, secItemDelete(query("KeysUserPresenceService", false)));
  EXPECT_TRUE(keychain()->promptsShown().empty());
}

TEST_F(KeychainUserPresence, FailsWithoutADevicePasscode) {
  device->setPasscodeSet(false);
  device->setBiometricsSet(true);  // biometrics alone do not stand in for the device owner
  EXPECT_EQ(errSecAuthFailed, secItemCopyMatching(prompted(), nullptr));
  device->setPasscodeSet(true);
  EXPECT_EQ(errSecSuccess, secItemCopyMatching(prompted(), nullptr));
}

TEST_F(KeychainUserPresence, ReadFromAnotherThreadWaitsForThePrompt) {
  std::atomic<OSStatus> status{1};
  KeychainItem found;
  std::thread reader([&] { status = secItemCopyMatching(prompted(), &found); });
  reader.join();
  EXPECT_EQ(errSecSuccess, status.load());
  EXPECT_EQ((std::vector<std::uint8_t>{4, 2}), found.data);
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
         u.data = std::vector<std::uint8_t>{2};
         return secItemUpdate(query("Svc", false), u);
       }},
      {KeychainOperation::Delete, errSecInteractionNotAllowed, [] { return secItemDelete(query("Svc", false)); }},
  };
  for (const auto& c : cases) {
    if (c.operation != KeychainOperation::Add) {
      ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
    }
    keychain()->failNext(c.operation, c.status);
    EXPECT_EQ(c.status, c.call());
    EXPECT_EQ(errSecSuccess, c.call());
    secItemDelete(query("Svc", false));
  }

  keychain()->failNext(KeychainOperation::CreateAccessControl, errSecParam);
  SecurityError error;
  EXPECT_FALSE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, kSecAccessControlUserPresence, &error));
  EXPECT_EQ(errSecParam, error.code);
  EXPECT_TRUE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, kSecAccessControlUserPresence));
  EXPECT_FALSE(secAccessControlCreateWithFlags(kSecAttrAccessibleAlways, 1u << 5, &error));
}

TEST_F(Keychain, StoreIsPrivateToTheOwner) {
  ASSERT_EQ(errSecSuccess, secItemAdd(item("Svc", {1})));
  struct stat st {};
  ASSERT_EQ(0, ::stat(keychain()->storePath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(keychain()->storePath().parent_path().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(KeychainStoreFile, RoundTripsAndRefusesMalformedFiles) {
  KeychainItem a;
  a.service = "S";
  a.account = "A";
  a.accessGroup = "G";
  a.accessibility = kSecAttrAccessibleAlways;
  a.userPresence = true;
  a.data = {0, 1, 2, 255};
  auto bytes = detail::encodeKeychainItems({a, a});
  std::vector<KeychainItem> decoded;
  ASSERT_TRUE(detail::decodeKeychainItems(bytes, decoded));
  ASSERT_EQ(2u, decoded.size());
  EXPECT_EQ(a.data, decoded[1].data);
  EXPECT_TRUE(decoded[1].userPresence);

  std::vector<std::vector<std::uint8_t>> bad = {
      {},                                                      // empty
      {'P', 'F', 'K', 'C', '2', '\n'},                         // other magic
      std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1),  // truncated
  };
  auto badClass = bytes;
  badClass[badClass.size() - 3] = 99;  // accessibility out of range
  bad.push_back(badClass);
  auto hugeLength = detail::encodeKeychainItems({a});
  hugeLength[6 + 3] = 0x7f;  // first length field claims 2 GiB
  bad.push_back(hugeLength);
  for (const auto& b : bad) {
    std::vector<KeychainItem> out = {a};
    EXPECT_FALSE(detail::decodeKeychainItems(b, out));
    EXPECT_EQ(1u, out.size());
  }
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
  EXPECT_EQ((std::vector<std::uint8_t>{9, 8, 7}), found.data);
  return 0;
}

TEST(KeychainPersistence, ARestartedAppFindsItsItems) {
  lwtest::TempDevice device;
  device->installApp({kHostApp, {"hostapp"}, {}});
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainWriter"}));
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "KeychainReader"}));
}

}  // namespace
