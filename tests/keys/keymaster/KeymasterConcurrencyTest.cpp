#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/keys/keymaster/KeymasterTestSupport.h"

namespace {

using keystest::opensslHmac;
using keystest::text;
using pf::Bytes;

// Derivations on several threads while another thread locks and unlocks and
// replaces the first-unlock key: every derived key is either refused or the
// right one, and the listener sees the changes in the order they happened.
class KeymasterConcurrency : public keystest::KeymasterTest {};

TEST_F(KeymasterConcurrency, DerivationAgainstLockAndUnlock) {
  LWLog::setLogLevel(LWLogLevelError);  // keep the Status lines out of this one
  auto& km = keymaster();
  km.receiveFirstUnlockKey(fk_);
  const Bytes expectedAK = opensslHmac(ak_, "QZ-PLUMB48-KNOT");
  const Bytes expectedSK = opensslHmac(sk_, "group");
  const Bytes expectedFK = opensslHmac(fk_, "Brazen Tinsmith Paddock");

  constexpr int kRounds = 150;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, derived{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (auto k = km.derivedAppKeyWithIdentifier(text("QZ-PLUMB48-KNOT"))) {
          derived++;
          if (Bytes(k->view()) != expectedAK) wrong++;
        }
        if (auto k = km.derivedSharedKeyWithIdentifier(text("group")))
          if (Bytes(k->view()) != expectedSK) wrong++;
        if (auto k = km.skData())
          if (Bytes(k->view()) != sk_) wrong++;
        auto f = km.derivedFirstUnlockKeyWithIdentifier(text("Brazen Tinsmith Paddock"));
        if (!f || Bytes(f->view()) != expectedFK) wrong++;
        (void)km.isLocked();
      }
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
  done = true;
  for (auto& r : readers) r.join();

  EXPECT_EQ(0, wrong.load());
  // Notices alternate, beginning with the first unlock and ending in the final state.
  auto names = listener_->names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ("firstUnlocked", names[0]);
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(i % 2 == 1 ? "unlocked" : "locked", names[i]) << i;
  EXPECT_EQ(km.isLocked() ? "locked" : "unlocked", names.back());
}

}  // namespace
