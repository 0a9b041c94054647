/*
 * Attaches values to freshly made owners and checks when they are released, then tests weak
 * references and the per-object monitor. Release shows in one of two ways: Tracked lowers an
 * outside counter as it is destroyed, or a lookup under the same key turns null. The monitor test
 * instead uses a plain counter, whose final total is right only if the threads took turns.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

using namespace pf;
using rt_test::text;

namespace {
// The address is the key, so the two constants stay distinct keys although both hold 0.
const char kKey = 0;
const char kOtherKey = 0;

// Counts its instances, to see when the runtime releases them.
class Tracked : public Object {
 public:
  explicit Tracked(int* alive) : alive_(alive) { ++*alive_; }
  ~Tracked() override { --*alive_; }

 private:
  // Points at the test's local counter, which has to outlive every instance; alive is therefore
  // declared outside the block that holds the owner.
  int* alive_;
};
}  // namespace

TEST(RuntimeAssociated, StrongValuesLiveAsLongAsTheirOwner) {
  int alive = 0;
  {
    Id owner = make<Object>();
    setAssociatedObject(owner.get(), &kKey, make<Tracked>(&alive), AssociationPolicy::Retain);
    setAssociatedObject(owner.get(), &kOtherKey, make<Tracked>(&alive), AssociationPolicy::RetainNonatomic);
    EXPECT_EQ(alive, 2);
    EXPECT_NE(getAssociatedObject(owner.get(), &kKey), nullptr);
    setAssociatedObject(owner.get(), &kOtherKey, nullptr, AssociationPolicy::Retain);  // removal
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(getAssociatedObject(owner.get(), &kOtherKey), nullptr);
  }
  EXPECT_EQ(alive, 0);  // released with the owner
}

TEST(RuntimeAssociated, WeakAndAssignValuesZero) {
  Id owner = make<Object>();
  for (auto policy : {AssociationPolicy::Weak, AssociationPolicy::Assign}) {
    Id value = make<Object>();
    setAssociatedObject(owner.get(), &kKey, value, policy);
    EXPECT_EQ(getAssociatedObject(owner.get(), &kKey), value);
    // Drops the last strong handle. The owner is still alive, so a null lookup shows that the
    // association did not keep the value.
    value.reset();
    EXPECT_EQ(getAssociatedObject(owner.get(), &kKey), nullptr);
  }
}

TEST(RuntimeAssociated, CopyPolicyStoresACopy) {
  Id owner = make<Object>();
  auto original = text("a");
  setAssociatedObject(owner.get(), &kKey, original, AssociationPolicy::Copy);
  Id stored = getAssociatedObject(owner.get(), &kKey);
  EXPECT_NE(stored, original);
  EXPECT_EQ(rt_test::textOf(stored), "a");
  // A value that cannot be copied is refused.
  EXPECT_THROW(setAssociatedObject(owner.get(), &kKey, make<Object>(), AssociationPolicy::CopyNonatomic), Exception);
  removeAssociatedObjects(owner.get());
  EXPECT_EQ(getAssociatedObject(owner.get(), &kKey), nullptr);
}

TEST(RuntimeAssociated, WeakReferencesZeroWhenTheObjectGoes) {
  Id object = make<Object>();
  WeakId weak = object;
  EXPECT_EQ(weak.lock(), object);
  object.reset();
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(RuntimeAssociated, MonitorIsRecursiveAndExcludesOtherThreads) {
  Id object = make<Object>();
  int counter = 0;
  synchronized(object.get(), [&] {
    Synchronized again(object.get());  // same thread enters again
    ++counter;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        Synchronized guard(object.get());
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // One increment from the nested section plus 4 × 1000 from the threads. counter is a plain int,
  // so unguarded increments could be lost.
  EXPECT_EQ(counter, 4001);
  Synchronized nothing(nullptr);  // a null object synchronizes nothing
}
