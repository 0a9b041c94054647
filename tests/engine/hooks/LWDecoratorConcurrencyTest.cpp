/*
 * Sends a message from several threads to an object whose decorator is put on and taken off in a
 * loop, and checks that each answer came from one complete implementation. The object's own method
 * says "own" and the decorator wraps whatever the original returns, so the text of an answer shows
 * which path a send took. The object is observed throughout, so decoration has to work together
 * with the subclass that observing adds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HookTestClasses.h"
#include "engine/hooks/LWDecorator.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace deco = lw::msg::LWDecorator;
namespace Racer {
inline constinit const pf::Message<std::string()> answer{"answer"};
}

// Derived from Model only for its observable "level"; the test itself does not change the level.
pf::Class* racerClass() {
  static pf::Class* cls = pf::ClassBuilder("DecoRacer", hooks_test::Model::runtimeClass())
                              .method(Racer::answer, [](pf::Object*, pf::Sel) -> std::string { return "own"; })
                              .build();
  return cls;
}
pf::Class* racerDecorator() {
  static pf::Class* cls = LWDecoratorClassBuilder("DecoRacerDecorator")
                              .method(Racer::answer,
                                      [](const LWDecoratorLayer& layer, pf::Object* self) -> std::string {
                                        // callOriginal gives an empty optional when it reaches no
                                        // original method. The answer would then be "deco(none)",
                                        // which is not in the accepted set, so a lost original
                                        // fails the test.
                                        return "deco(" + layer.callOriginal(self, Racer::answer).value_or("none") + ")";
                                      })
                              .build();
  return cls;
}

// Other threads keep sending while the object is decorated and restored, and
// observed meanwhile: every send reaches a whole implementation, and one that
// meets a decorator being taken away still reaches the object's own method.
TEST(LWDecoratorConcurrency, SendsDuringDecorationAndRestore) {
  pf::Id object = pf::classCreateInstance(racerClass());
  auto observer = pf::make<hooks_test::Recorder>();
  pf::addObserver(object.get(), observer, "level", pf::KeyValueObservingOptionNew, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  // Each thread writes only to its own set, so no lock is needed. The vector has its full size
  // before the first thread starts and does not move its elements later.
  std::vector<std::set<std::string>> seen(3);
  for (int t = 0; t < 3; ++t) {
    // The index is captured by value, because the loop goes on changing t while the threads run.
    senders.emplace_back([&, t] {
      while (!done.load()) seen[t].insert(Racer::answer(object));
    });
  }
  for (int i = 0; i < 200; ++i) {
    deco::decorateObject(racerDecorator(), object);
    deco::restoreObject(racerDecorator(), object);
  }
  // Set before the joins, since the senders loop until they see it. Once they are joined, their
  // sets can be read without a lock.
  done = true;
  for (auto& thread : senders) thread.join();
  const std::set<std::string> whole{"own", "deco(own)"};
  for (const auto& answers : seen)
    for (const std::string& answer : answers) EXPECT_TRUE(whole.count(answer)) << answer;
  // After as many restores as decorations, one subclass is left above the object's own class: the
  // one observing added. A leftover decorator class would show here as an extra level.
  EXPECT_EQ(pf::objectGetClass(object.get())->superclass(), racerClass());  // only the notifying subclass left
  pf::removeObserver(object.get(), observer, "level");
  EXPECT_EQ(pf::objectGetClass(object.get()), racerClass());
}

}  // namespace
