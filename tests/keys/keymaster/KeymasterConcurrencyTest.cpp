#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/keys/keymaster/FirstUnlockRace.h"
#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace {

using keystest::opensslHmac;
using keystest::text;
using pf::Bytes;

// Derivations (and held keys) on several threads while another thread locks and unlocks and
// replaces the first-unlock key: every derived key is either refused (while
// locked) or the right one, the first-unlock key is always there, and the
// listener sees the changes in the order they happened. Once the changers
// are done and the key master is unlocked, every reader derives again: a
// floor of successful derivations that a broken state after the race fails.
class KeymasterConcurrency : public keystest::KeymasterTest {};

TEST_F(KeymasterConcurrency, DerivationAgainstLockAndUnlock) {
  LWLog::setLogLevel(LWLogLevelError);  // keep the Status lines out of this one
  auto& km = keymaster();
  km.receiveFirstUnlockKey(fk_);
  const Bytes expectedAK = opensslHmac(ak_, "QZ-PLUMB48-KNOT");
  const Bytes expectedSK = opensslHmac(sk_, "group");
  const Bytes expectedFK = opensslHmac(fk_, "Brazen Tinsmith Paddock");

  constexpr int kRounds = 150;
  constexpr int kReaders = 3;
  constexpr int kMinimumReads = 50;  // per reader, during the race
  constexpr int kReadsAfter = 20;    // per reader, once unlocked for good
  std::atomic<bool> changed{false};
  std::atomic<int> wrong{0}, derivedAK{0}, derivedFK{0}, reads{0};
  // One read of every key; answers whether the app and shared keys were there.
  auto readAll = [&] {
    reads++;
    bool unlocked = false;
    if (auto k = km.derivedAppKeyWithIdentifier(text("QZ-PLUMB48-KNOT"))) {
      derivedAK++;
      unlocked = true;
      if (Bytes(k->view()) != expectedAK) wrong++;
    }
    if (auto k = km.heldAppKeyWithIdentifier(text("QZ-PLUMB48-KNOT")))
      if (Bytes(k->view()) != expectedAK) wrong++;
    if (auto k = km.derivedSharedKeyWithIdentifier(text("group")))
      if (Bytes(k->view()) != expectedSK) wrong++;
    if (auto k = km.skData())
      if (Bytes(k->view()) != sk_) wrong++;
    if (auto f = km.derivedFirstUnlockKeyWithIdentifier(text("Brazen Tinsmith Paddock"))) {
      derivedFK++;
      if (Bytes(f->view()) != expectedFK) wrong++;
    }
    (void)km.isLocked();
    return unlocked;
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      for (int n = 0; n < kMinimumReads || !changed.load(); ++n) readAll();
      for (int n = 0; n < kReadsAfter; ++n)
        if (!readAll()) wrong++;
    });
  }
  std::thread changer([&] {
    for (int i = 0; i < kRounds; ++i) {
      km.unlockWithAppKey(ak_, sk_);
      km.receiveFirstUnlockKey(fk_);
      km.lock();
    }
  });
  // A second changer races the first on the same transitions.
  std::thread racer([&] {
    for (int i = 0; i < kRounds; ++i) {
      km.lock();
      km.unlockWithAppKey(ak_, sk_);
    }
  });
  changer.join();
  racer.join();
  km.unlockWithAppKey(ak_, sk_);
  changed = true;
  for (auto& r : readers) r.join();

  EXPECT_EQ(0, wrong.load());
  // The first-unlock key never goes, so every read derived it; the app key
  // at least in the reads after the race.
  EXPECT_EQ(reads.load(), derivedFK.load());
  EXPECT_GE(reads.load(), kReaders * (kMinimumReads + kReadsAfter));
  EXPECT_GE(derivedAK.load(), kReaders * kReadsAfter);
  // Notices alternate, beginning with the first unlock and ending unlocked.
  auto names = listener_->names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ("firstUnlocked", names[0]);
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(i % 2 == 1 ? "unlocked" : "locked", names[i]) << i;
  EXPECT_EQ("unlocked", names.back());
  // Whatever the race held, the lock drops.
  km.lock();
  EXPECT_FALSE(km.heldAppKeyWithIdentifier(text("QZ-PLUMB48-KNOT")));
}

// The engine answers the first unlock under its own lock, and it locks the
// key master while holding that lock (when it stops, or when the user is no
// longer authorized). A listener that does the same must not meet a key
// master that still holds its transition lock while it tells of the first
// unlock: each side would wait for the other for good.
struct SelfLockingListener : pf::Object {
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("KeymasterSelfLockingListener")
                                .native<SelfLockingListener>()
                                .protocol(LWKeymasterDelegateProtocol())
                                .method(lw::msg::LWKeymasterDelegate::firstUnlocked,
                                        [](SelfLockingListener* self, pf::Sel) {
                                          std::lock_guard<std::mutex> engine(self->engineLock);
                                          self->noticed = true;
                                        })
                                .build();
    return cls;
  }
  std::mutex engineLock;
  std::atomic<bool> noticed{false};
};

TEST_F(KeymasterConcurrency, FirstUnlockNoticeAgainstALockerHoldingTheListenersLock) {
  auto& km = keymaster();
  auto listener = pf::make<SelfLockingListener>();
  km.setDelegate(listener);
  km.unlockWithAppKey(ak_, sk_);

  keystest::raceFirstUnlockAgainstAStop(km, fk_, [&](auto&& inside) {
    std::lock_guard<std::mutex> engine(listener->engineLock);
    inside();
  });
  EXPECT_TRUE(listener->noticed.load());
  EXPECT_TRUE(km.isLocked());
  EXPECT_TRUE(km.haveFirstUnlockKey());
}

}  // namespace
