// An object's first observer registered while another thread changes the
// object's class: the observer must stay registered and keep being notified.
// Run under ThreadSanitizer by scripts/tsan.sh.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <unordered_map>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

namespace kvoModel {
inline constinit const Message<void(const Id&)> setName{"setName:"};
}

Class* decoratorClass() {
  static Class* cls = [] {
    Class* deco = allocateDecoratorClass(rt_test::Model::runtimeClass(), "KvoRaceDecorator_TestModel");
    registerClassPair(deco);
    return deco;
  }();
  return cls;
}

TEST(KvoConcurrency, FirstObserverAndClassChangeTogetherLoseNoNotification) {
  constexpr int kObjects = 20000;
  Class* decorator = decoratorClass();
  std::vector<std::shared_ptr<rt_test::Model>> models;
  for (int i = 0; i < kObjects; ++i) models.push_back(make<rt_test::Model>());
  auto recorder = make<rt_test::Recorder>();

  // Per object, both threads leave the barrier together.
  std::barrier together(2);
  std::thread observing([&] {
    for (auto& m : models) {
      together.arrive_and_wait();
      addObserver(m.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
    }
  });
  std::thread decorating([&] {
    for (auto& m : models) {
      together.arrive_and_wait();
      objectSetClass(m.get(), decorator);
    }
  });
  observing.join();
  decorating.join();

  for (auto& m : models) kvoModel::setName(m, rt_test::text("set"));
  std::unordered_map<const Object*, int> notified;
  for (const auto& note : recorder->notes()) ++notified[note.object];
  int lost = 0;
  int misplaced = 0;
  for (auto& m : models) {
    if (notified[m.get()] != 1) ++lost;
    // Both changes hold: observed, and decorated below the notifying class.
    if (!objectGetClass(m.get())->isKeyValueNotifying() || objectGetClass(m.get())->superclass() != decorator) {
      ++misplaced;
    }
    EXPECT_EQ(observationCount(m.get()), 1u);
  }
  EXPECT_EQ(lost, 0) << "of " << kObjects << " objects";
  EXPECT_EQ(misplaced, 0);
}

}  // namespace
}  // namespace pf
