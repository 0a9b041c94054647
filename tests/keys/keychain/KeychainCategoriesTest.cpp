/*
 * Checks the plain and the sensitive keychain categories against a test device: what stays stored,
 * what reads answer, and which failures are logged. Failures come from one-shot injected statuses,
 * a store path that can't be written, a file size limit in a child process, and scripted answers
 * to the authentication prompt. Reads without user presence complete on the calling thread; reads
 * with it complete on another one, so those tests wait on a handoff before they look at the
 * result. The second fixture sets a device passcode before each of its tests.
 */
#include "keys/keychain/NSData+LWKeychain.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "keys/keychain/LWSensitiveData+LWKeychain.h"
#include "keys/keychain/NSData+LWKeychainAccessGroup.h"
#include "platform/runtime/Class.h"
#include "platform/security/Keychain.h"
#include "tests/keys/keychain/KeysTestApp.h"

namespace {

using keystest::kHostApp;
using pf::Bytes;

class KeychainCategories : public keystest::KeysTestApp {
 protected:
  std::vector<pf::KeychainItem> items() { return pf::Keychain::of(device())->allItems(); }
  // Gives the tests a way behind the categories, to inject failures, find the store's path and see
  // which prompts were shown.
  std::shared_ptr<pf::Keychain> keychain() { return pf::Keychain::of(device()); }
};

TEST_F(KeychainCategories, StoringTwiceKeepsOneItemWithTheSecondDataAndClass) {
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{1, 2}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  // Service and account match the first store, so this one has to replace its data and
  // accessibility instead of adding a second item.
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{3}, "Svc", kHostApp,
                                                        pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(Bytes{3}, all[0].data);
  EXPECT_EQ(pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, all[0].accessibility);
  EXPECT_EQ(Bytes{3}, LWKeychain::lw_dataFromKeychainWithService("Svc", kHostApp));
  EXPECT_TRUE(log_.lines().empty());  // the plain store and read log nothing
}

TEST_F(KeychainCategories, MissingItemsReadAsNothingAndDeletingThemLogsAtDebug) {
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService("Missing", kHostApp));
  EXPECT_FALSE(LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Missing", kHostApp));
  EXPECT_TRUE(log_.lines().empty());
  // Only the delete reports a missing item, and it does so at debug level; the two reads above
  // answer nothing and stay silent.
  LWKeychain::lw_deleteKeychainDataWithService("Missing", kHostApp);
  EXPECT_EQ(1u, log_.count("[Lanternway:Debug] Unable to delete item with service Missing, account com.example.host "
                           "from keychain, result=-25300"));
}

TEST_F(KeychainCategories, FailedStoresAnswerNo) {
  // An injected failure hits the next call of that operation and is then spent, which is why the
  // identical store two lines down succeeds.
  keychain()->failNext(pf::KeychainOperation::Add, pf::errSecInteractionNotAllowed);
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  // The item exists by now, so the store goes through Update; a failure set on Add would not be
  // met.
  keychain()->failNext(pf::KeychainOperation::Update, pf::errSecInteractionNotAllowed);
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{2}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  // The refused update must leave the old content, byte 1 and not 2.
  EXPECT_EQ(Bytes{1}, LWKeychain::lw_dataFromKeychainWithService("Svc", kHostApp));
}

// The store's own failures (a folder in the store file's place, a full disk)
// reach the categories as statuses: their stores answer NO, their reads
// nothing, and nothing throws through them.
TEST_F(KeychainCategories, AStoreThatCannotBeWrittenAnswersNo) {
  ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  const auto store = keychain()->storePath();
  // The file has to go first, since a directory can't be created over it. From then on the store's
  // path can't be opened or written as a file.
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);
  // With a passcode set, a missing one can't be what refuses the user-presence store below.
  EXPECT_TRUE((device().setPasscodeSet(true)).ok());

  // The four stores take different ways to the same broken path: an item stored before, a new
  // service, user presence, and the access group category.
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{2}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{2}, "New", kHostApp, pf::kSecAttrAccessibleAlways));
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{2}, "Svc", kHostApp,
                                                         pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  EXPECT_FALSE(LWKeychainAccessGroup::qvlwStoreInKeychainWithService(Bytes{2}, "Svc", kHostApp,
                                                                     pf::kSecAttrAccessibleAlways, std::nullopt));
  EXPECT_FALSE(LWKeychain::lw_dataFromKeychainWithService("Svc", kHostApp));
  EXPECT_FALSE(LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Svc", kHostApp));
  log_.clear();
  LWKeychain::lw_deleteKeychainDataWithService("Svc", kHostApp);
  // The broken store reaches the delete as status -36 and not as -25300, so it isn't mistaken for
  // a missing item.
  EXPECT_EQ(1u, log_.count("Unable to delete item with service Svc, account com.example.host from keychain, "
                           "result=-36"));
  // None of the failed calls may have cleared away or replaced what stands in the file's place.
  EXPECT_TRUE(std::filesystem::is_directory(store));
}

// Runs in a process of its own because the size limit and the ignored signal apply to the whole
// process and would otherwise hit the test runner too. SIGXFSZ is ignored so that an oversized
// write fails with an error instead of killing the process.
LW_APP_MAIN(SdkStoreOnAFullDisk) {
  // Has to come before the limit is set, so there is a good item that the later failures could
  // damage.
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Lowers the soft limit only; the hard limit keeps the value just read.
  limit.rlim_cur = 4096;
  EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  // 64 * 1024 is 65536 bytes, sixteen times the 4096 a file may now grow to, so the store can't
  // write it out.
  const Bytes large(64 * 1024, 7);
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(large, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(large, "New", kHostApp, pf::kSecAttrAccessibleAlways));
  // A failed write must not cost the earlier content: byte 1 is still readable although the same
  // item was to be overwritten.
  EXPECT_EQ(Bytes{1}, LWKeychain::lw_dataFromKeychainWithService("Svc", kHostApp));
  return 0;
}

// Uses a bare device instead of the fixture, because the categories are called only in the
// launched app.
TEST(KeychainCategoriesFullDisk, StoresAnswerNoAndKeepTheItems) {
  lwtest::TempDevice device;
  EXPECT_TRUE((device->installApp({kHostApp, {"hostapp"}, {}})).ok());
  EXPECT_EQ(0, lwtest::runApp({device.root(), kHostApp, "SdkStoreOnAFullDisk"}));
}

TEST_F(KeychainCategories, SensitiveReadAnswersASensitiveBuffer) {
  ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{9, 9}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  auto data = LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Svc", kHostApp);
  ASSERT_TRUE(data);
  EXPECT_EQ(pf::ByteView(Bytes{9, 9}), data->view());
  // Checks the runtime class as well as the bytes, since a plain buffer with equal content would
  // pass the comparison above.
  EXPECT_EQ(LWSensitiveData::runtimeClass(), pf::objectGetClass(data.get()));

  // Without user presence the completion runs at once on the caller's thread.
  std::shared_ptr<LWSensitiveData> completed;
  std::thread::id where;
  LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Svc", kHostApp, false, "unused",
                                                          [&](std::shared_ptr<LWSensitiveData> d) {
                                                            completed = std::move(d);
                                                            where = std::this_thread::get_id();
                                                          });
  // Checked without waiting, which works only because the completion has run before the call
  // returns.
  ASSERT_TRUE(completed);
  EXPECT_EQ(std::this_thread::get_id(), where);
  EXPECT_EQ(pf::ByteView(Bytes{9, 9}), completed->view());
}

class KeychainUserPresenceCategories : public KeychainCategories {
 protected:
  // Set before each test body because the tests store items behind user presence. ASSERT is
  // possible here, and if it fails the test body is skipped.
  void SetUp() override { ASSERT_TRUE(device().setPasscodeSet(true).ok()); }

  // Pairs the outcome with the thread the completion ran on, so a test can check both after the
  // handoff.
  struct Read {
    std::optional<pf::SecretBytes> data;
    std::thread::id thread;
  };
  // Turns the asynchronous read into a blocking one. The completion refers to the local handoff,
  // so the function must not return before take() has answered. If nothing arrives, the result is
  // an empty Read, which looks like a refused one; the expectation inside is what tells them
  // apart.
  Read readWithPrompt(const std::string& service) {
    keystest::Handoff<Read> done;
    LWKeychain::lw_dataFromKeychainWithService(service, kHostApp, true, "Authenticate to access secure apps.",
                                               [&](std::optional<pf::SecretBytes> data) {
                                                 done.put(Read{std::move(data), std::this_thread::get_id()});
                                               });
    auto read = done.take();
    EXPECT_TRUE(read) << "the completion never ran";
    return read ? std::move(*read) : Read{};
  }
};

TEST_F(KeychainUserPresenceCategories, StoreReplacesTheItemBehindUserPresence) {
  ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp, pf::kSecAttrAccessibleAlways));
  // The item under "Svc" was stored without user presence. It has to be replaced as a whole,
  // leaving one item that carries the flag and the new accessibility.
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{2}, "Svc", kHostApp,
                                                        pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  auto all = items();
  ASSERT_EQ(1u, all.size());
  EXPECT_TRUE(all[0].userPresence);
  EXPECT_EQ(pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, all[0].accessibility);
  EXPECT_TRUE(keychain()->promptsShown().empty());  // adding never prompts

  // A second store deletes and adds again; the first found nothing to delete.
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{3}, "Svc2", kHostApp,
                                                        pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  // "Svc2" held nothing, so the delete that goes before the add misses once and is logged. The
  // plain store below makes no such delete, hence its count of zero.
  EXPECT_EQ(1u, log_.count("Unable to delete item with service Svc2"));
  // NO is the plain store.
  EXPECT_TRUE(
      LWKeychain::lw_storeInKeychainWithService(Bytes{4}, "Plain", kHostApp, pf::kSecAttrAccessibleAlways, false));
  EXPECT_EQ(0u, log_.count("Unable to delete item with service Plain"));
}

TEST_F(KeychainUserPresenceCategories, ReadCompletesOnAGlobalQueueWithTheOutcome) {
  ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{5, 6}, "Svc", kHostApp,
                                                        pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  Read approved = readWithPrompt("Svc");
  EXPECT_EQ(Bytes({5, 6}), approved.data);
  // The caller is blocked in take() meanwhile, so a completion sent to this thread could never
  // arrive.
  EXPECT_NE(std::this_thread::get_id(), approved.thread);
  // Stops the test if the count is wrong, since the next line indexes the first prompt.
  ASSERT_EQ(1u, keychain()->promptsShown().size());
  EXPECT_EQ("Authenticate to access secure apps.", keychain()->promptsShown()[0]);

  // Cancelling and failing to authenticate both answer no data, so only the status in the log,
  // -128 or -25293, separates them.
  struct Case {
    pf::AuthenticationOutcome outcome;
    const char* line;
  } cases[] = {
      {pf::AuthenticationOutcome::UserCancelled,
       "[Lanternway:Error] Unable to retrieve keychain item with service Svc, account com.example.host, result=-128"},
      {pf::AuthenticationOutcome::Failed,
       "[Lanternway:Error] Unable to retrieve keychain item with service Svc, account com.example.host, result=-25293"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE((device().scriptAuthenticationOutcome(c.outcome)).ok());
    log_.clear();
    Read refused = readWithPrompt("Svc");
    EXPECT_FALSE(refused.data);
    EXPECT_EQ(1u, log_.count(c.line)) << c.line;
  }
  // Scripts approval again, so the missing item is the only reason left for the next read to fail.
  // The log still holds the last refusal, whose status is -25293 and doesn't match the count
  // below.
  EXPECT_TRUE((device().scriptAuthenticationOutcome(pf::AuthenticationOutcome::Success)).ok());
  EXPECT_FALSE(readWithPrompt("Missing").data);
  EXPECT_EQ(1u, log_.count("result=-25300"));
}

TEST_F(KeychainUserPresenceCategories, SensitiveReadWithPromptHandsOnASensitiveBuffer) {
  ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(Bytes{7}, "Svc", kHostApp,
                                                        pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  keystest::Handoff<std::shared_ptr<LWSensitiveData>> done;
  LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Svc", kHostApp, true, "prompt",
                                                          [&](std::shared_ptr<LWSensitiveData> d) { done.put(d); });
  auto data = done.take();
  // Two levels are checked: the optional says whether the completion ran, the pointer inside
  // whether it brought data.
  ASSERT_TRUE(data && *data);
  EXPECT_EQ(pf::ByteView(Bytes{7}), (*data)->view());
  EXPECT_EQ(LWSensitiveData::runtimeClass(), pf::objectGetClass(data->get()));

  EXPECT_TRUE((device().scriptAuthenticationOutcome(pf::AuthenticationOutcome::UserCancelled)).ok());
  LWSensitiveDataKeychain::lw_dataFromKeychainWithService("Svc", kHostApp, true, "prompt",
                                                          [&](std::shared_ptr<LWSensitiveData> d) { done.put(d); });
  data = done.take();
  ASSERT_TRUE(data);
  // A cancelled prompt still runs the completion, with a null pointer; a caller waiting for it is
  // not left hanging.
  EXPECT_FALSE(*data);
}

TEST_F(KeychainUserPresenceCategories, PasscodeProbeTellsWhetherAPasscodeIsSet) {
  const Bytes probe{0, 0, 0, 1};
  EXPECT_TRUE(LWKeychain::lw_storeInKeychainWithService(probe, "AccessControlService", "AccessControlAccount",
                                                        pf::kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, true));
  // Nothing but the passcode changes between the two stores, so the answer of the same call tells
  // whether one is set.
  EXPECT_TRUE((device().setPasscodeSet(false)).ok());
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(probe, "AccessControlService", "AccessControlAccount",
                                                         pf::kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, true));
  EXPECT_EQ(1u, log_.count("[Lanternway:Error] Failed to store data in the keychain."));
}

TEST_F(KeychainUserPresenceCategories, AccessControlFailureIsLoggedWithItsError) {
  // Fails the step before the add, so no item may appear. errSecParam is the -50 in the expected
  // line.
  keychain()->failNext(pf::KeychainOperation::CreateAccessControl, pf::errSecParam);
  EXPECT_FALSE(LWKeychain::lw_storeInKeychainWithService(Bytes{1}, "Svc", kHostApp,
                                                         pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  EXPECT_EQ(1u, log_.count("[Lanternway:Error] Failed to create access control object to store data to keychain: "
                           "Error Domain=NSOSStatusErrorDomain Code=-50"));
  EXPECT_TRUE(items().empty());
}

}  // namespace
