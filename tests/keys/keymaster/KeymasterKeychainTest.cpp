/*
 * Takes the keys through the keychain and back on a device with a passcode set: parked in one item
 * with a flag item beside it, then recovered behind a user prompt, refused when the prompt or the
 * content is bad, and removed. park() ends with a locked key master and a cleared listener and
 * log, so what a test counts afterwards comes from the step under test. recover() turns the
 * asynchronous completion into a plain value with its thread. parkRaw() goes around the key master
 * to plant content it would not write itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/foundation/Plist.h"
#include "platform/security/Keychain.h"
#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace {

using keystest::kHostApp;
using keystest::opensslHmac;
using keystest::text;
using pf::Bytes;
using Names = std::vector<std::string>;

class KeymasterKeychain : public keystest::KeymasterTest {
 protected:
  // EXPECT rather than ASSERT, because gtest's fatal assertions return from the enclosing function
  // and cannot be used in a constructor.
  KeymasterKeychain() { EXPECT_TRUE(device().setPasscodeSet(true).ok()); }

  // Matches on the service alone and gives the first hit; nullopt means that nothing is stored
  // under it.
  std::optional<pf::KeychainItem> item(const std::string& service) {
    for (auto& i : pf::Keychain::of(device())->allItems())
      if (i.service == service) return std::move(i);
    return std::nullopt;
  }
  // The unlock has to come first, since a locked key master stores nothing. The lock then drops
  // the keys from memory, so a later recovery can only get them from the keychain.
  void park() {
    keymaster().unlockWithAppKey(ak_, sk_);
    keymaster().storeSecureServicesKeysInKeychain();
    keymaster().lock();
    listener_->clear();
    log_.clear();
  }
  struct Recovery {
    bool success = false;
    std::thread::id thread;
  };
  // Waits for the completion, which may run on another thread. If none comes, the expectation
  // below fails the test, and the returned default has success false, so a test that expects a
  // refusal cannot pass by a lost completion.
  Recovery recover() {
    keystest::Handoff<Recovery> done;
    keymaster().unlockWithSecureServicesKeysFromKeychain([&](bool success) {
      done.put(Recovery{success, std::this_thread::get_id()});
    });
    auto result = done.take();
    EXPECT_TRUE(result) << "no completion";
    return result.value_or(Recovery{});
  }
  // Replaces the parked keys item with other content.
  void parkRaw(const Bytes& content) {
    // Uses the service, account and accessibility that park() produces, so recovery finds this
    // content where it looks for the keys. The flag item is not written here.
    ASSERT_TRUE(LWKeychain::lw_storeInKeychainWithService(content, kLWKeysUserPresenceService, kHostApp,
                                                          pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, true));
  }
};

TEST_F(KeymasterKeychain, ParkingWritesBothItems) {
  park();
  auto keys = item(kLWKeysUserPresenceService);
  ASSERT_TRUE(keys);
  EXPECT_EQ(kHostApp, keys->account);
  EXPECT_TRUE(keys->userPresence);
  EXPECT_EQ(pf::kSecAttrAccessibleWhenUnlockedThisDeviceOnly, keys->accessibility);
  auto flag = item(kLWHasSSKeysInKeychainService);
  ASSERT_TRUE(flag);
  // The number 1 as eight bytes, lowest byte first.
  EXPECT_EQ(Bytes({1, 0, 0, 0, 0, 0, 0, 0}), flag->data);
  // Unlike the keys item, the flag asks for no user presence, so checking it need not prompt.
  EXPECT_FALSE(flag->userPresence);
  EXPECT_EQ(pf::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly, flag->accessibility);
  EXPECT_TRUE(keymaster().hasSecureServicesKeysInKeychain());

  // The keys item is a binary property list {"AK": data, "SK": data}; Python's
  // plistlib reads it as well.
  const std::string path = (app_.process().container().tmp / "keys.plist").string();
  {
    // The inner scope closes the stream, which flushes the file before python3 opens it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(keys->data.data()), static_cast<std::streamsize>(keys->data.size()));
  }
  // Prints three lines: the sorted key names, then AK and SK in hex. Needs python3 on the PATH.
  const std::string command =
      "python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'), "
      "fmt=plistlib.FMT_BINARY); print(sorted(d)); print(d['AK'].hex()); print(d['SK'].hex())\" " +
      path;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // A nonzero status means that python3 could not run or plistlib rejected the file; the output is
  // shown for that case.
  ASSERT_EQ(0, ::pclose(pipe)) << output;
  auto hex = [](const Bytes& b) {
    std::string s;
    char two[3];
    // Two digits and the terminator fill the three bytes of the buffer. The leading zero matters
    // for matching Python's hex(): ak_ begins 1, 8, 15, which gives 01080f.
    for (auto c : b) std::snprintf(two, sizeof two, "%02x", c), s += two;
    return s;
  };
  EXPECT_EQ("['AK', 'SK']\n" + hex(ak_) + "\n" + hex(sk_) + "\n", output);
}

TEST_F(KeymasterKeychain, ParkingWhileLockedStoresNothing) {
  keymaster().storeSecureServicesKeysInKeychain();
  EXPECT_EQ(1u, log_.count("[Lanternway:Debug] Keymaster is locked. Failed to store the keys in keychain."));
  EXPECT_TRUE(pf::Keychain::of(device())->allItems().empty());
  EXPECT_FALSE(keymaster().hasSecureServicesKeysInKeychain());
}

TEST_F(KeymasterKeychain, ParkingFailuresAreLoggedAndLeaveTheStateAsItWas) {
  keymaster().unlockWithAppKey(ak_, sk_);
  auto keychain = pf::Keychain::of(device());
  keychain->failNext(pf::KeychainOperation::Add, pf::errSecInteractionNotAllowed);
  keymaster().storeSecureServicesKeysInKeychain();
  EXPECT_EQ(1u, log_.count("[Lanternway:Error] Error storing the keys in the keychain."));
  EXPECT_FALSE(item(kLWKeysUserPresenceService));
  // The flag must not be written when the keys were not, or it would announce keys that are not
  // there.
  EXPECT_FALSE(item(kLWHasSSKeysInKeychainService));

  // The injected failure was used up by the call above, so the same request now succeeds without
  // another unlock.
  keymaster().storeSecureServicesKeysInKeychain();
  EXPECT_TRUE(keymaster().hasSecureServicesKeysInKeychain());

  // The flag exists now, so storing it again is an update: refuse that one.
  keychain->failNext(pf::KeychainOperation::Update, pf::errSecAuthFailed);
  keymaster().storeSecureServicesKeysInKeychain();
  EXPECT_EQ(1u, log_.count("[Lanternway:Error] Error storing hasKeys flag in the keychain."));
  // A refused flag update does not take the keys item with it.
  EXPECT_TRUE(item(kLWKeysUserPresenceService));
}

TEST_F(KeymasterKeychain, RecoveryAfterAnApprovedPromptUnlocksOnAGlobalQueue) {
  park();
  Recovery r = recover();
  EXPECT_TRUE(r.success);
  EXPECT_NE(std::this_thread::get_id(), r.thread);
  EXPECT_FALSE(keymaster().isLocked());
  // The right derived key shows that the recovered AK is the parked one, not merely that the state
  // changed.
  EXPECT_EQ(opensslHmac(ak_, "QZ-PLUMB48-KNOT"),
            Bytes(keymaster().derivedAppKeyWithIdentifier(text("QZ-PLUMB48-KNOT"))->view()));
  EXPECT_EQ(sk_, Bytes(keymaster().skData()->view()));
  auto notices = listener_->notices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ("unlocked", notices[0].what);
  EXPECT_EQ(r.thread, notices[0].thread);  // the notice came on the completion's queue
  EXPECT_EQ(1u, log_.count("[Lanternway:Debug] Recovering secure services keys from Keychain."));
  auto prompts = pf::Keychain::of(device())->promptsShown();
  ASSERT_EQ(1u, prompts.size());
  EXPECT_EQ("Authenticate to access secure apps.", prompts[0]);
}

TEST_F(KeymasterKeychain, CancelledOrFailedPromptLeavesTheKeyMasterLocked) {
  park();
  for (auto outcome : {pf::AuthenticationOutcome::UserCancelled, pf::AuthenticationOutcome::Failed}) {
    EXPECT_TRUE((device().scriptAuthenticationOutcome(outcome)).ok());
    // Cleared in each round, so the counts of one below belong to this outcome and not to the one
    // before.
    log_.clear();
    EXPECT_FALSE(recover().success);
    EXPECT_TRUE(keymaster().isLocked());
    EXPECT_EQ(1u, log_.count("[Lanternway:Error] Failed to recover secure services keys from Keychain."));
    EXPECT_EQ(1u, log_.count("Unable to retrieve keychain item with service KeysUserPresenceService"));
  }
  // park() cleared the listener, so this covers both rounds: a refused prompt sends no notice.
  EXPECT_TRUE(listener_->names().empty());
}

TEST_F(KeymasterKeychain, MalformedParkedKeysAreRefused) {
  auto plist = [](pf::PlistDictionary d) { return *pf::Plist(std::move(d)).write(pf::PlistFormat::Binary); };
  struct Case {
    const char* name;
    Bytes content;
  } cases[] = {
      {"not a property list", Bytes{1, 2, 3, 4, 5}},
      {"an array", *pf::Plist(pf::Plist::Array{pf::Plist(ak_), pf::Plist(sk_)}).write(pf::PlistFormat::Binary)},
      {"AK as text", plist({{"AK", "text"}, {"SK", sk_}})},
      {"SK missing", plist({{"AK", ak_}})},
      {"AK of 31 bytes", plist({{"AK", Bytes(ak_.data(), ak_.size() - 1)}, {"SK", sk_}})},
      {"SK of 33 bytes", plist({{"AK", ak_},
                                {"SK",
                                 [&] {
                                   // The first 32 bytes are the valid key, so this case passes
                                   // only if the length is checked; cutting the value down to 32
                                   // bytes would wrongly accept it.
                                   Bytes b = sk_;
                                   b.push_back(0);
                                   return b;
                                 }()}})},
      {"empty keys", plist({{"AK", Bytes{}}, {"SK", Bytes{}}})},
  };
  for (const auto& c : cases) {
    // Each round overwrites the content of the last one, and the key master stays locked
    // throughout, so the cases do not affect each other.
    parkRaw(c.content);
    log_.clear();
    EXPECT_FALSE(recover().success) << c.name;
    EXPECT_TRUE(keymaster().isLocked()) << c.name;
    EXPECT_EQ(1u, log_.count("Failed to recover secure services keys from Keychain.")) << c.name;
  }
  // Nothing parked at all.
  LWKeymaster::cleanOnFirstLaunch();
  EXPECT_FALSE(recover().success);
  EXPECT_TRUE(listener_->names().empty());
}

TEST_F(KeymasterKeychain, RemovingDeletesBothItemsEvenWithoutTheFlag) {
  park();
  keymaster().removeSecureServicesKeysFromKeychain();
  EXPECT_TRUE(pf::Keychain::of(device())->allItems().empty());
  EXPECT_FALSE(keymaster().hasSecureServicesKeysInKeychain());

  // A keys item whose flag is gone (or unreadable) is removed as well.
  park();
  // Deletes only the flag, straight through the keychain, which leaves the keys item behind.
  // Removal must therefore not depend on what the flag says.
  pf::KeychainQuery flag;
  flag.service = kLWHasSSKeysInKeychainService;
  ASSERT_EQ(pf::errSecSuccess, pf::secItemDelete(flag));
  keymaster().removeSecureServicesKeysFromKeychain();
  EXPECT_FALSE(item(kLWKeysUserPresenceService));

  park();
  // Called on the class, not on the instance, and it clears both items just as the removal does.
  LWKeymaster::cleanOnFirstLaunch();
  EXPECT_TRUE(pf::Keychain::of(device())->allItems().empty());
}

}  // namespace
