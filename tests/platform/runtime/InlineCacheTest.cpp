// A typed message remembers the answer for the last class it was sent to
// (its own one-entry cache): every way the answer can change must reach the
// next send through a message that remembers, on any thread.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

using namespace pf;
using rt_test::Model;
using rt_test::Recorder;
namespace object = msg::NSObject;
namespace TestModel = rt_test::msg::TestModel;

namespace {
inline constinit const Message<int()> inlineTick{"inlineTick"};
inline constinit const Message<int()> inlinePoly{"inlinePoly"};
inline constinit const Message<int()> inlineUnused{"inlineUnused"};

// Makes every message forget what it remembers, so that the next sends fill
// their slots for the classes a test uses.
void forgetEveryMessage() {
  static Class* scratch =
      ClassBuilder("TestInlineScratch").method(inlineUnused, [](Object*, Sel) { return 0; }).build();
  Method* m = methodFor(scratch, inlineUnused);
  methodSetImplementation(m, methodGetImplementation(m));
}

// SEND's answers, three times on a thread of its own: the first fills the
// class cache, the second the message's slot, the third answers from it.
std::vector<int> answersOnAnotherThread(const std::function<int()>& send) {
  std::vector<int> seen;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) seen.push_back(send());
  }).join();
  return seen;
}

[[gnu::noinline]] int sendThroughALocalMessage(const Id& receiver) {
  const Message<int()> local{"inlineTick"};
  return local(receiver) + local(receiver);
}

}  // namespace

// The messages of one row of the table below: no row finds a slot that
// another filled.
struct RowMessages {
  Message<int()> tick;
  Message<int()> tock;
  ClassMessage<int()> classTick;
};
constinit const RowMessages kRows[] = {
    {Message<int()>{"inlineTick0"}, Message<int()>{"inlineTock0"}, ClassMessage<int()>{"inlineClassTick0"}},
    {Message<int()>{"inlineTick1"}, Message<int()>{"inlineTock1"}, ClassMessage<int()>{"inlineClassTick1"}},
    {Message<int()>{"inlineTick2"}, Message<int()>{"inlineTock2"}, ClassMessage<int()>{"inlineClassTick2"}},
    {Message<int()>{"inlineTick3"}, Message<int()>{"inlineTock3"}, ClassMessage<int()>{"inlineClassTick3"}},
    {Message<int()>{"inlineTick4"}, Message<int()>{"inlineTock4"}, ClassMessage<int()>{"inlineClassTick4"}},
    {Message<int()>{"inlineTick5"}, Message<int()>{"inlineTock5"}, ClassMessage<int()>{"inlineClassTick5"}},
    {Message<int()>{"inlineTick6"}, Message<int()>{"inlineTock6"}, ClassMessage<int()>{"inlineClassTick6"}},
};

TEST(RuntimeInlineCache, EveryChangeReachesTheNextSendThroughARememberingMessage) {
  // base has the bodies, leaf (below mid) inherits them; each change makes
  // the leaf's answer 2. The class-side rows send to the leaf class itself.
  struct Change {
    const char* name;
    bool classSide;
    std::function<void(const RowMessages& m, Class* base, Class* mid, Class* leaf)> apply;
  };
  const Change changes[] = {
      {"exchange", false,
       [](const RowMessages& m, Class* base, Class*, Class*) {
         methodExchangeImplementations(base->ownMethod(m.tick.sel()), base->ownMethod(m.tock.sel()));
       }},
      {"set implementation", false,
       [](const RowMessages& m, Class* base, Class*, Class*) {
         methodSetImplementation(base->ownMethod(m.tick.sel()), m.tick.imp([](Object*, Sel) { return 2; }));
       }},
      {"replace", false,
       [](const RowMessages& m, Class* base, Class*, Class*) {
         replaceMethod(base, m.tick, [](Object*, Sel) { return 2; });
       }},
      {"added in a superclass", false,
       [](const RowMessages& m, Class*, Class* mid, Class*) {
         addMethod(mid, m.tick, [](Object*, Sel) { return 2; });
       }},
      {"added in the class itself", false,
       [](const RowMessages& m, Class*, Class*, Class* leaf) {
         addMethod(leaf, m.tick, [](Object*, Sel) { return 2; });
       }},
      {"class method added in the class itself", true,
       [](const RowMessages& m, Class*, Class*, Class* leaf) {
         addMethod(leaf, m.classTick, [](Class*, Sel) { return 2; });
       }},
      {"class method exchanged in a superclass", true,
       [](const RowMessages& m, Class* base, Class*, Class*) {
         Class* meta = base->isa();
         methodExchangeImplementations(meta->ownMethod(m.classTick.sel()), meta->ownMethod(m.tock.sel()));
       }},
  };
  static_assert(std::size(changes) == std::size(kRows));
  for (std::size_t row = 0; row < std::size(changes); ++row) {
    const Change& change = changes[row];
    const RowMessages& m = kRows[row];
    SCOPED_TRACE(change.name);
    const std::string suffix = std::to_string(row);
    Class* base = ClassBuilder("TestInlineBase" + suffix)
                      .method(m.tick, [](Object*, Sel) { return 1; })
                      .method(m.tock, [](Object*, Sel) { return 2; })
                      .method(m.classTick, [](Class*, Sel) { return 1; })
                      .build();
    addMethod(base->isa(), m.tock, [](Object*, Sel) { return 2; });  // for the class side's exchange
    Class* mid = ClassBuilder("TestInlineMid" + suffix, base).build();
    Class* leaf = ClassBuilder("TestInlineLeaf" + suffix, mid).build();
    Id o = object::new_(leaf);
    std::function<int()> send = [&] { return change.classSide ? m.classTick(leaf) : m.tick(o); };
    ASSERT_EQ(answersOnAnotherThread(send), std::vector<int>(3, 1));

    change.apply(m, base, mid, leaf);

    EXPECT_EQ(answersOnAnotherThread(send), std::vector<int>(3, 2));
    EXPECT_EQ(send(), 2);
  }
}

// One message sent in turn to receivers of several classes answers each
// with its own class's body, before and after one of the bodies changes.
TEST(RuntimeInlineCache, OneMessageSentToSeveralClassesAnswersEach) {
  Class* a = ClassBuilder("TestInlinePolyA").method(inlinePoly, [](Object*, Sel) { return 1; }).build();
  Class* b = ClassBuilder("TestInlinePolyB").method(inlinePoly, [](Object*, Sel) { return 2; }).build();
  Class* belowA = ClassBuilder("TestInlinePolyBelowA", a).build();
  Class* belowB = ClassBuilder("TestInlinePolyBelowB", b).method(inlinePoly, [](Object*, Sel) { return 3; }).build();
  const Id objects[] = {object::new_(a), object::new_(b), object::new_(belowA), object::new_(belowB)};
  forgetEveryMessage();
  auto answers = [&] {
    std::vector<int> seen;
    for (int pass = 0; pass < 3; ++pass)
      for (const Id& o : objects) seen.push_back(inlinePoly(o));
    return seen;
  };
  EXPECT_EQ(answers(), (std::vector<int>{1, 2, 1, 3, 1, 2, 1, 3, 1, 2, 1, 3}));
  classReplaceMethod(a, inlinePoly.sel(), inlinePoly.imp([](Object*, Sel) { return 4; }));
  EXPECT_EQ(answers(), (std::vector<int>{4, 2, 4, 3, 4, 2, 4, 3, 4, 2, 4, 3}));
}

// Key-value observing gives the object another class (the message must not
// answer for the old one), and observing one more key adds a setter to that
// class (the message must forget the inherited setter).
TEST(RuntimeInlineCache, KeyValueObservingReachesARememberingSetter) {
  static constinit const Message<long()> level{"inlineLevel"};
  static constinit const Message<void(long)> setLevel{"setInlineLevel:"};
  static constinit const Message<long()> other{"inlineOther"};
  static constinit const Message<void(long)> setOther{"setInlineOther:"};
  Class* cls = ClassBuilder("TestInlineKvoModel", Model::runtimeClass())
                   .method(level, [](Model* self, Sel) { return self->count; })
                   .method(setLevel, [](Model* self, Sel, long v) { self->count = v; })
                   .method(other, [](Model*, Sel) -> long { return 0; })
                   .method(setOther, [](Model*, Sel, long) {})
                   .build();
  auto model = makeOf<Model>(cls);
  auto recorder = make<Recorder>();
  for (long i = 0; i < 3; ++i) setOther(model, i);                // remembered for its own class
  addObserver(model.get(), recorder, "inlineOther", 0, nullptr);  // a notifying class with setInlineOther:
  std::thread([&] { setOther(model, 3); }).join();
  ASSERT_EQ(recorder->notes().size(), 1u);

  std::thread([&] {
    for (long i = 4; i < 7; ++i) setLevel(model, i);  // the inherited setter, remembered
  }).join();
  EXPECT_EQ(recorder->notes().size(), 1u);
  addObserver(model.get(), recorder, "inlineLevel", 0, nullptr);  // the notifying class gains setInlineLevel:
  std::thread([&] { setLevel(model, 7); }).join();
  ASSERT_EQ(recorder->notes().size(), 2u);
  EXPECT_EQ(recorder->notes()[1].keyPath, "inlineLevel");
  EXPECT_EQ(model->count, 7);

  removeObserver(model.get(), recorder, "inlineLevel");
  removeObserver(model.get(), recorder, "inlineOther");
  setLevel(model, 8);  // back in its own class
  EXPECT_EQ(recorder->notes().size(), 2u);
  EXPECT_EQ(model->count, 8);
}

// A message made from a literal on the stack, or a copy on the heap, answers
// like the constant, and is not remembered past its life: the changes that follow
// (which empty every remembered slot) must not write to it.
TEST(RuntimeInlineCache, AMessageOnTheStackOrTheHeapIsNotRemembered) {
  Class* cls = ClassBuilder("TestInlineLocal").method(inlineTick, [](Object*, Sel) { return 5; }).build();
  Id o = object::new_(cls);
  forgetEveryMessage();
  EXPECT_EQ(sendThroughALocalMessage(o), 10);
  auto onHeap = std::make_unique<const Message<int()>>(inlineTick);  // a copy, as a replacement keeps
  EXPECT_EQ((*onHeap)(o) + (*onHeap)(o), 10);
  onHeap.reset();
  methodSetImplementation(methodFor(cls, inlineTick), inlineTick.imp([](Object*, Sel) { return 6; }));
  EXPECT_EQ(sendThroughALocalMessage(o), 12);
  EXPECT_EQ(inlineTick(o), 6);
}
