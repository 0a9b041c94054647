/*
 * Walks the key master through its states on the test thread and compares the notices the listener
 * heard, the Status lines in the log and the keys handed out. App and shared keys are there
 * between an unlock and the next lock, while the first-unlock key outlives a lock. Expected keys
 * come from opensslHmac(), computed outside the key master. Steps within a test build on each
 * other: notice lists and log counts add up, so a step inserted or moved shifts the expectations
 * after it.
 */
#include <gtest/gtest.h>

#include "base/LWLogHooks.h"
#include "platform/runtime/RootMessages.h"
#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace {

using keystest::opensslHmac;
using keystest::text;
using pf::Bytes;
using Names = std::vector<std::string>;

class KeymasterState : public keystest::KeymasterTest {};

TEST_F(KeymasterState, StateTableWithTheNoticesTheListenerRecords) {
  auto& km = keymaster();
  EXPECT_TRUE(km.isLocked());
  EXPECT_FALSE(km.haveFirstUnlockKey());

  // First-unlock key: one notice for the first only, the second replaces it.
  km.receiveFirstUnlockKey(fk_);
  EXPECT_TRUE(km.haveFirstUnlockKey());
  EXPECT_TRUE(km.isLocked());
  // Seed 33 differs from the 3 behind fk_, so the derivation below tells which of the two keys is
  // held.
  const Bytes fk2 = keystest::key32(33);
  km.receiveFirstUnlockKey(fk2);
  EXPECT_EQ(Names{"firstUnlocked"}, listener_->names());
  EXPECT_EQ(opensslHmac(fk2, "id"), Bytes(km.derivedFirstUnlockKeyWithIdentifier(text("id"))->view()));

  // Unlock: notice, then the Status line; a second unlock changes nothing.
  km.unlockWithAppKey(ak_, sk_);
  EXPECT_FALSE(km.isLocked());
  EXPECT_EQ((Names{"firstUnlocked", "unlocked"}), listener_->names());
  EXPECT_EQ(1u, log_.count("[Lanternway:Status] Secure services are now available."));
  // Passes different keys on purpose: the checks below still expect ak_ and sk_, so an unlock
  // while unlocked must not replace the keys, notify or log.
  km.unlockWithAppKey(keystest::key32(9), keystest::key32(10));
  EXPECT_EQ(2u, listener_->names().size());
  EXPECT_EQ(1u, log_.count("Secure services are now available."));
  EXPECT_EQ(opensslHmac(ak_, "id"), Bytes(km.derivedAppKeyWithIdentifier(text("id"))->view()));
  EXPECT_EQ(sk_, Bytes(km.skData()->view()));

  // Lock: Status line, keys dropped, FK stays; a second lock does nothing.
  km.lock();
  EXPECT_TRUE(km.isLocked());
  EXPECT_TRUE(km.haveFirstUnlockKey());
  EXPECT_EQ((Names{"firstUnlocked", "unlocked", "locked"}), listener_->names());
  EXPECT_EQ(1u, log_.count("[Lanternway:Status] Secure services are now unavailable."));
  EXPECT_FALSE(km.derivedAppKeyWithIdentifier(text("id")));
  EXPECT_FALSE(km.skData());
  // The first-unlock key still derives while locked; the app and shared keys just above do not.
  EXPECT_TRUE(km.derivedFirstUnlockKeyWithIdentifier(text("id")));
  km.lock();
  EXPECT_EQ(3u, listener_->names().size());
  EXPECT_EQ(1u, log_.count("Secure services are now unavailable."));

  // After a lock the next unlock takes the new keys.
  const Bytes ak2 = keystest::key32(50), sk2 = keystest::key32(60);
  km.unlockWithAppKey(ak2, sk2);
  EXPECT_EQ((Names{"firstUnlocked", "unlocked", "locked", "unlocked"}), listener_->names());
  EXPECT_EQ(opensslHmac(ak2, "id"), Bytes(km.derivedAppKeyWithIdentifier(text("id"))->view()));
  EXPECT_EQ(opensslHmac(sk2, "id"), Bytes(km.derivedSharedKeyWithIdentifier(text("id"))->view()));
  // Direct calls deliver their notices on the calling thread, before they return; the list is
  // complete here without any waiting.
  for (const auto& notice : listener_->notices()) EXPECT_EQ(std::this_thread::get_id(), notice.thread);
}

// The listener hears of an unlock before its Status line is written, and of
// a lock after its Status line.
TEST_F(KeymasterState, NoticeAndStatusLineComeInTheKeyMastersOrder) {
  std::vector<std::string> statusLines;  // each with the notices heard by then
  // The sink captures locals by reference, so it has to be removed before this test returns.
  const auto sink = LWLogHooks::addLineSink([&](std::string_view line) {
    if (line.starts_with("[Lanternway:Status] ")) {
      // Takes a snapshot of the notices at the moment the line is written, which fixes the order
      // between the two.
      std::string heard;
      for (const auto& name : listener_->names()) heard += " " + name;
      statusLines.push_back(std::string(line) + " | heard:" + heard);
    }
  });
  keymaster().unlockWithAppKey(ak_, sk_);
  keymaster().lock();
  LWLogHooks::remove(sink);
  // Both lines carry the same snapshot. The unlock notice was already in when its line was
  // written, while at the lock's line the locked notice had not yet come; it appears only in the
  // final list below.
  EXPECT_EQ((Names{"[Lanternway:Status] Secure services are now available. | heard: unlocked",
                   "[Lanternway:Status] Secure services are now unavailable. | heard: unlocked"}),
            statusLines);
  EXPECT_EQ((Names{"unlocked", "locked"}), listener_->names());
}

TEST_F(KeymasterState, NoListenerOrAListenerWithoutTheMethods) {
  // The fixture's listener stays alive but is no longer the delegate, so its empty record shows
  // that nothing went to it.
  keymaster().setDelegate(nullptr);
  keymaster().receiveFirstUnlockKey(fk_);
  keymaster().unlockWithAppKey(ak_, sk_);
  keymaster().lock();
  EXPECT_TRUE(listener_->names().empty());

  // An instance of the bare root class, which implements none of the delegate methods. The unlock
  // must go through all the same.
  pf::Id plain = pf::msg::NSObject::new_(pf::rootClass());
  keymaster().setDelegate(plain);
  keymaster().unlockWithAppKey(ak_, sk_);
  EXPECT_FALSE(keymaster().isLocked());

  // The listener is held weakly.
  {
    // The only strong reference ends with this scope, so delegate() is empty afterwards if the key
    // master did not retain the object.
    auto shortLived = pf::make<keystest::FakeKeymasterListener>();
    keymaster().setDelegate(shortLived);
  }
  EXPECT_FALSE(keymaster().delegate());
  // Locks with the delegate already gone: the notice has no receiver, and the call must cope with
  // that.
  keymaster().lock();
}

TEST_F(KeymasterState, EachAppProcessStartsWithAFreshKeyMaster) {
  keymaster().receiveFirstUnlockKey(fk_);
  keymaster().unlockWithAppKey(ak_, sk_);
  // The device is carried over to the new process, so what is gone afterwards was held by the
  // process and not by the device.
  auto device = app_.process().sharedDevice();
  pf::AppProcess::end();
  pf::AppProcess::start({device, keystest::kHostApp});
  EXPECT_TRUE(LWKeymaster::sharedInstance().isLocked());
  EXPECT_FALSE(LWKeymaster::sharedInstance().haveFirstUnlockKey());
}

// Every derived key of the system against HMAC-SHA256 computed by OpenSSL.
TEST_F(KeymasterState, DerivedKeysMatchHmacSha256KnownAnswers) {
  auto& km = keymaster();
  km.receiveFirstUnlockKey(fk_);
  km.unlockWithAppKey(ak_, sk_);
  enum Master { AK, SK, FK };
  struct Case {
    Master master;
    std::string identifier;
  } cases[] = {
      {AK, "QZ-PLUMB48-KNOT"},
      {AK, "RV-OWL739-PEN-DUSK"},
      {AK, "JX-FIG418-ROW-MOTH"},
      {SK, "group.example.encryption"},
      {FK, "Brazen Tinsmith Paddock"},
      {FK, "qorvz ultam brenfaxoty ompelurk"},
      {FK, "glanders tuxedoes"},
      {FK, "Crumpet Dashing Velvety"},
      {FK, "HarborFernWillowSpruceGateFable"},
      {AK, "HOSTUNcom.example.host"},
      {SK, "HOSTUNcom.example.host"},
      {AK, "HOSTUNBrambleOverlookPilgrimVoyages"},
      {AK, "MintGuardedClipRingTabcom.example.other"},
      {SK, std::string(32, '\x01')},
  };
  for (const auto& c : cases) {
    std::shared_ptr<LWSensitiveMutableData> derived;
    const Bytes* master = nullptr;
    // Each case sets the derived key and its master together, so the expected HMAC below is
    // computed with the key that the derivation should have used.
    switch (c.master) {
      case AK: derived = km.derivedAppKeyWithIdentifier(text(c.identifier)), master = &ak_; break;
      case SK: derived = km.derivedSharedKeyWithIdentifier(text(c.identifier)), master = &sk_; break;
      case FK: derived = km.derivedFirstUnlockKeyWithIdentifier(text(c.identifier)), master = &fk_; break;
    }
    ASSERT_TRUE(derived) << c.identifier;
    // Checks the exact runtime class, so a derived key handed out in an ordinary data object would
    // fail even with the right bytes.
    EXPECT_EQ(LWSensitiveMutableData::runtimeClass(), pf::objectGetClass(derived.get()));
    EXPECT_EQ(opensslHmac(*master, c.identifier), Bytes(derived->view())) << c.identifier;
  }
  // This getter is the first-unlock derivation for one fixed identifier, which the table above
  // covers as well.
  EXPECT_EQ(opensslHmac(fk_, "HarborFernWillowSpruceGateFable"), Bytes(km.getPasscodeExtensionFK()->view()));
  // Deterministic, and different under another master key.
  EXPECT_EQ(Bytes(km.derivedAppKeyWithIdentifier(text("x"))->view()),
            Bytes(km.derivedAppKeyWithIdentifier(text("x"))->view()));
  // The identifier is the same on both sides, so only the master key can make the difference.
  EXPECT_NE(Bytes(km.derivedAppKeyWithIdentifier(text("x"))->view()),
            Bytes(km.derivedSharedKeyWithIdentifier(text("x"))->view()));
}

// A held key is the derived key, kept (one object) until the lock drops it;
// the next unlock's master key gives the next one.
TEST_F(KeymasterState, HeldAppKeysLastUntilTheLock) {
  auto& km = keymaster();
  EXPECT_FALSE(km.heldAppKeyWithIdentifier(text("id")));
  km.unlockWithAppKey(ak_, sk_);
  EXPECT_FALSE(km.heldAppKeyWithIdentifier(pf::ByteView()));
  auto held = km.heldAppKeyWithIdentifier(text("id"));
  ASSERT_TRUE(held);
  EXPECT_EQ(opensslHmac(ak_, "id"), Bytes(held->view()));
  // Compares pointers, not bytes: the second request must return the same object.
  EXPECT_EQ(held, km.heldAppKeyWithIdentifier(text("id")));
  EXPECT_EQ(opensslHmac(ak_, "other"), Bytes(km.heldAppKeyWithIdentifier(text("other"))->view()));
  std::weak_ptr<const LWSensitiveData> dropped = held;
  // The test has to let go of its own reference first. Otherwise the object would outlive the
  // lock, and the weak pointer could not show that the key master dropped it.
  held.reset();
  km.lock();
  EXPECT_TRUE(dropped.expired());
  EXPECT_FALSE(km.heldAppKeyWithIdentifier(text("id")));
  // A new app key shows that the held key is derived again; one kept from before the lock would
  // still match ak_.
  const Bytes ak2 = keystest::key32(50);
  km.unlockWithAppKey(ak2, sk_);
  EXPECT_EQ(opensslHmac(ak2, "id"), Bytes(km.heldAppKeyWithIdentifier(text("id"))->view()));
}

TEST_F(KeymasterState, DerivationsRefuseEmptyIdentifiersAndAbsentMasters) {
  auto& km = keymaster();
  // Nothing held.
  EXPECT_FALSE(km.derivedFirstUnlockKeyWithIdentifier(text("id")));
  EXPECT_FALSE(km.getPasscodeExtensionFK());
  // FK held, still locked: AK and SK derivations refuse.
  km.receiveFirstUnlockKey(fk_);
  EXPECT_FALSE(km.derivedAppKeyWithIdentifier(text("id")));
  EXPECT_FALSE(km.derivedSharedKeyWithIdentifier(text("id")));
  km.unlockWithAppKey(ak_, sk_);
  // All three master keys are present at this point, so the empty identifier is the only reason
  // left to refuse.
  for (auto derive : {&LWKeymaster::derivedAppKeyWithIdentifier, &LWKeymaster::derivedSharedKeyWithIdentifier,
                      &LWKeymaster::derivedFirstUnlockKeyWithIdentifier})
    EXPECT_FALSE((km.*derive)(pf::ByteView()));
  // An empty master key never yields a key.
  km.lock();
  // The lock before this is needed: an unlock while unlocked is ignored, and ak_ would still be
  // there to derive from.
  km.unlockWithAppKey(pf::ByteView(), pf::ByteView());
  EXPECT_FALSE(km.derivedAppKeyWithIdentifier(text("id")));
  EXPECT_FALSE(km.skData());
}

}  // namespace
