#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

using namespace pf;

namespace {
inline constinit const Message<int()> value{"value"};
inline constinit const Message<int()> lwOriginalValue{"lw_original_value"};
}  // namespace

// Readers send while another thread exchanges and adds methods; every send
// must run one of the two bodies, with no data race (run under TSan by
// scripts/tsan.sh).
TEST(RuntimeConcurrency, SendsWhileAnotherThreadExchanges) {
  Class* cls = ClassBuilder("TestConcurrentTarget")
                   .method(value, [](Object*, Sel) -> int { return 1; })
                   .method(lwOriginalValue, [](Object*, Sel) -> int { return 2; })
                   .build();
  Class* sub = ClassBuilder("TestConcurrentSub", cls).build();
  Id object = msg::NSObject::new_(sub);
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::atomic<long> sends{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        int v = value(object);
        if (v != 1 && v != 2) bad.fetch_add(1);
        if (!respondsToSelector(object.get(), value)) bad.fetch_add(1);
        sends.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  Method* a = methodFor(cls, value);
  Method* b = methodFor(cls, lwOriginalValue);
  // Keep exchanging until the readers have really run alongside.
  for (int i = 0; i < 2000 || sends.load() < 20000; ++i) {
    methodExchangeImplementations(a, b);
    if (i % 50 == 0) {
      // New methods invalidate caches while readers run: one class's own
      // (a leaf class) or every class's (a class with subclasses).
      addMethod(i % 100 == 0 ? cls : sub, Message<void(int)>::named("extra" + std::to_string(i) + ":"),
                [](Object*, Sel, int) {});
    }
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(value(object) + lwOriginalValue(object), 3);
}

// An exchange makes every class's cache forget; the caches are emptied in
// place, so exchanging again and again holds no more memory than the first
// time, while each send still finds the body it should.
TEST(RuntimeExchangeMemory, ManyExchangesDoNotGrowTheCaches) {
  Class* cls = ClassBuilder("TestExchangeMemoryTarget")
                   .method(value, [](Object*, Sel) -> int { return 1; })
                   .method(lwOriginalValue, [](Object*, Sel) -> int { return 2; })
                   .build();
  Class* sub = ClassBuilder("TestExchangeMemorySub", cls).build();
  Id object = msg::NSObject::new_(sub);
  Method* a = methodFor(cls, value);
  Method* b = methodFor(cls, lwOriginalValue);
  auto round = [&](int i) {
    methodExchangeImplementations(a, b);
    EXPECT_EQ(i % 2 == 0 ? 2 : 1, value(object));
    EXPECT_EQ(i % 2 == 0 ? 1 : 2, lwOriginalValue(object));
    EXPECT_TRUE(respondsToSelector(object.get(), value));
  };
  for (int i = 0; i < 4; ++i) round(i);  // every cache this needs is grown
  const std::size_t before = methodCacheBytes();
  for (int i = 4; i < 2004; ++i) round(i);
  EXPECT_EQ(before, methodCacheBytes());
}

TEST(RuntimeConcurrency, ObserversAndSettersOnSeveralThreads) {
  auto model = make<rt_test::Model>();
  std::vector<std::shared_ptr<rt_test::Recorder>> recorders;
  for (int i = 0; i < 3; ++i) recorders.push_back(make<rt_test::Recorder>());
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    while (!stop.load()) rt_test::msg::TestModel::setCount(model, 1);
  });
  for (int round = 0; round < 50; ++round) {
    for (auto& r : recorders) addObserver(model.get(), r, "count", 0, nullptr);
    for (auto& r : recorders) removeObserver(model.get(), r, "count");
  }
  stop = true;
  setter.join();
  EXPECT_EQ(observationCount(model.get()), 0u);
  EXPECT_EQ(objectGetClass(model.get()), rt_test::Model::runtimeClass());
}
