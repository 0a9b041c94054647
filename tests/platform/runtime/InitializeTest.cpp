// +initialize: sent once per class, superclass first, before the first
// message to the class or one of its instances -- also when many threads
// send their first messages at once. Run under ThreadSanitizer by
// scripts/tsan.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

namespace probe {
inline constinit const Message<int()> value{"value"};
inline constinit const Message<void(const Id&)> setName{"setName:"};
inline constinit const Message<Id()> name{"name"};
}  // namespace probe

// Which +initialize body ran for which class, in order: "Owner:Class".
struct InitializeLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(const std::string& owner, const Class* cls) {
    std::lock_guard lock(mutex);
    entries.push_back(owner + ":" + cls->name());
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
};
InitializeLog& initializeLog() {
  static InitializeLog log;
  return log;
}

// A class below SUPER whose own +initialize (unless INHERITS) logs itself.
Class* loggingClass(const std::string& name, Class* super, bool inherits = false) {
  ClassBuilder b(name, super);
  b.method(probe::value, [](Object*, Sel) { return 1; })
      .method(probe::setName, [](Object*, Sel, const Id&) {})
      .method(probe::name, [](Object*, Sel) { return Id(); });
  if (!inherits) b.method(msg::NSObject::initialize, [name](Class* self, Sel) { initializeLog().add(name, self); });
  return b.build();
}

std::vector<std::string> entriesFor(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : initializeLog().read())
    if (e.find(prefix) != std::string::npos) out.push_back(e);
  return out;
}

// The subclass's +initialize messages its own instance (allowed on its own
// thread), which looks the method up, then starts one more thread that sends
// too and gives it time: no other thread may run a body of the class before
// +initialize has finished.
std::atomic<bool> gSubInitialized{false};
std::atomic<std::thread::id> gInitializingThread;
std::atomic<int> gEarlyBodies{0};
std::atomic<bool> gLateSending{false};
std::thread gLateThread;

Class* concurrentBase() {
  static Class* cls = loggingClass("InitConcurrentBase", rootClass());
  return cls;
}

Class* concurrentSub() {
  static Class* cls = ClassBuilder("InitConcurrentSub", concurrentBase())
                          .method(probe::value,
                                  [](Object*, Sel) {
                                    if (!gSubInitialized && std::this_thread::get_id() != gInitializingThread.load())
                                      ++gEarlyBodies;
                                    return 2;
                                  })
                          .method(msg::NSObject::initialize,
                                  [](Class* self, Sel) {
                                    initializeLog().add("InitConcurrentSub", self);
                                    gInitializingThread = std::this_thread::get_id();
                                    EXPECT_EQ(probe::value(makeOf<Object>(self)), 2);
                                    gLateThread = std::thread([late = makeOf<Object>(self)] {
                                      gLateSending = true;
                                      probe::value(late);
                                    });
                                    while (!gLateSending) std::this_thread::yield();
                                    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
                                    gSubInitialized = true;
                                  })
                          .build();
  return cls;
}

TEST(InitializeConcurrency, RunsOnceBeforeAnyBodyWhenEightThreadsStartTogether) {
  constexpr int kThreads = 8;
  Class* sub = concurrentSub();
  // Instances made without a message: each thread's send is the first.
  std::vector<Id> objects;
  for (int i = 0; i < kThreads; ++i) objects.push_back(makeOf<Object>(sub));
  EXPECT_FALSE(sub->isInitialized());

  std::barrier start(kThreads);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (probe::value(objects[i]) == 2) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  gLateThread.join();

  EXPECT_EQ(answered.load(), kThreads);
  EXPECT_EQ(gEarlyBodies.load(), 0);
  EXPECT_EQ(entriesFor("InitConcurrent"),
            (std::vector<std::string>{"InitConcurrentBase:InitConcurrentBase", "InitConcurrentSub:InitConcurrentSub"}));
  EXPECT_TRUE(sub->isInitialized() && concurrentBase()->isInitialized());
}

TEST(Initialize, AClassMessageInitializesAndASubclassWithoutItsOwnRunsTheInherited) {
  Class* base = loggingClass("InitInheritedBase", rootClass());
  Class* heir = loggingClass("InitInheritedHeir", base, true);
  Id object = msg::NSObject::new_(heir);  // a class message first
  probe::value(object);
  msg::NSObject::new_(base);
  EXPECT_EQ(entriesFor("InitInherited"),
            (std::vector<std::string>{"InitInheritedBase:InitInheritedBase", "InitInheritedBase:InitInheritedHeir"}));
}

TEST(Initialize, ObservingAndDecoratingDoNotRunItAgain) {
  auto recorder = make<rt_test::Recorder>();
  // Observed first, then decorated.
  Class* observed = loggingClass("InitObserved", rootClass());
  Id first = makeOf<Object>(observed);
  addObserver(first.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
  Class* firstDecorator = allocateDecoratorClass(observed, "InitObservedDecorator");
  registerClassPair(firstDecorator);
  objectSetClass(first.get(), firstDecorator);
  probe::setName(first, nullptr);

  // Decorated before the class ever had a message, then observed.
  Class* decorated = loggingClass("InitDecorated", rootClass());
  Id second = makeOf<Object>(decorated);
  Class* secondDecorator = allocateDecoratorClass(decorated, "InitDecoratedDecorator");
  registerClassPair(secondDecorator);
  objectSetClass(second.get(), secondDecorator);
  addObserver(second.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
  probe::setName(second, nullptr);

  EXPECT_EQ(recorder->notes().size(), 2u);
  EXPECT_EQ(entriesFor("InitObserved"), std::vector<std::string>{"InitObserved:InitObserved"});
  EXPECT_EQ(entriesFor("InitDecorated"), std::vector<std::string>{"InitDecorated:InitDecorated"});
  removeObserver(first.get(), recorder, "name");
  removeObserver(second.get(), recorder, "name");
}

TEST(Initialize, ARootClassMadeAtRunTimeNeedsNone) {
  Class* root = allocateClassPair(nullptr, "InitBareRoot");
  addMethod(root, probe::value, [](Object*, Sel) { return 5; });
  registerClassPair(root);
  Id object = makeOf<Object>(root);
  EXPECT_EQ(probe::value(object), 5);
  EXPECT_TRUE(root->isInitialized());
  EXPECT_THROW(probe::name(object), Exception);  // no forwarding methods either: unrecognized
}

}  // namespace
}  // namespace pf
