// Replacement bodies exchanged into existing classes, decorator classes on
// live objects, and how both compose with key-value observing.

#include <gtest/gtest.h>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

namespace pf {
namespace {

using rt_test::Model;
using rt_test::Recorder;
using rt_test::text;
using rt_test::textOf;

namespace model {
inline constinit const Message<void(const Id&)> setName{"setName:"};
inline constinit const Message<Id()> name{"name"};
}  // namespace model

namespace speaker {
// The class builder, the replacements and the sends all share these constants, so selector and
// signature agree everywhere.
inline constinit const Message<std::string(const std::string&)> say{"say:"};
inline constinit const ClassMessage<std::string()> kind{"kind"};
}  // namespace speaker

// Builds a new class for each test, because exchanging methods changes the class for good and
// would leak into other tests.
Class* speakerClass(const char* name) {
  return ClassBuilder(name)
      .method(speaker::say, [](Object*, Sel, const std::string& s) { return s; })
      .method(speaker::kind, [](Class*, Sel) -> std::string { return "plain"; })
      .build();
}

// Until the exchange, the replacement body sits under the prefixed selector and say: still runs
// the plain one. Afterwards say: runs the replacement, and its send to lw_original_say: lands on
// the plain body, so "hi" becomes "hi?".
TEST(Replacement, BodyCallsTheOriginalThroughItsPrefixedName) {
  Class* cls = speakerClass("ReplacementSpeaker");
  // Static, so that the lambdas below can use it without capturing it.
  static const Replacement kSay(speaker::say, "lw_original_");
  static const Replacement kKind(speaker::kind, "lw_original_");
  ASSERT_TRUE(kSay.addTo(cls, [](Object* self, Sel, const std::string& s) { return kSay.original()(self, s + "?"); }));
  ASSERT_TRUE(kKind.addTo(cls, [](Class* self, Sel) { return "hooked " + kKind.original()(self); }));
  EXPECT_FALSE(kSay.addTo(cls, [](Object*, Sel, const std::string& s) { return s; }));  // added once

  Id object = msg::NSObject::new_(cls);
  // Sent before the exchange: adding the replacement alone must not change what say: answers.
  auto before = speaker::say(object, "hi");
  ASSERT_TRUE(exchangeMethods(cls, speaker::say, kSay.original()));
  ASSERT_TRUE(exchangeMethods(cls, speaker::kind, kKind.original()));
  EXPECT_EQ(before, "hi");
  EXPECT_EQ(speaker::say(object, "hi"), "hi?");
  EXPECT_EQ(speaker::kind(cls), "hooked plain");  // the class side lands on the metaclass
  EXPECT_EQ(methodFor(cls, kKind.original())->typeEncoding(), methodFor(cls, speaker::kind)->typeEncoding());
}

// Undoing the exchange inside the body makes lw_original_say: name the replacement body again, so
// its call to the original comes back to itself. The runtime has to raise an exception there
// instead of recursing until the stack runs out.
TEST(Replacement, UndoneExchangeStopsWithAClearErrorInsteadOfOverflowing) {
  Class* cls = speakerClass("ReplacementUndone");
  static const Replacement kSay(speaker::say, "lw_original_");
  static Class* undoIn = nullptr;
  undoIn = cls;
  kSay.addTo(cls, [](Object* self, Sel, const std::string& s) {
    if (undoIn) {  // the exchange is undone while this thread is inside the body
      exchangeMethods(undoIn, speaker::say, kSay.original());
      // Cleared so that a second entry does not exchange again, which would put the original back
      // under the prefixed name and hide the re-entry.
      undoIn = nullptr;
    }
    return kSay.original()(self, s);
  });
  exchangeMethods(cls, speaker::say, kSay.original());
  Id object = msg::NSObject::new_(cls);
  try {
    speaker::say(object, "x");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), NSInternalInconsistencyException);
    EXPECT_NE(e.reason().find("-[ReplacementUndone lw_original_say:]: the replacement body re-entered itself"),
              std::string::npos)
        << e.reason();
  }
  EXPECT_EQ(speaker::say(object, "y"), "y");  // the guard unwound: the thread can use the class again
}

// A decorator whose setName: counts its calls and calls through.
Class* countingDecorator(Class* base, const char* name, int* calls) {
  // The name must be unused, since a taken one yields null. The method is added between allocation
  // and registration, and its closure keeps the calls pointer, so the counter must outlive every
  // send.
  Class* deco = allocateDecoratorClass(base, name);
  addMethod(deco, model::setName, [deco, calls](Object* self, Sel, const Id& v) {
    ++*calls;
    // Passing deco tells the runtime which level to continue below. With stacked decorators the
    // object's own class is the outermost one, so it could not tell the inner body where it
    // stands.
    callThrough(deco, self, model::setName, v);
  });
  registerClassPair(deco);
  return deco;
}

TEST(Decorator, AnswersTheOriginalClassOnBothSidesAndStacks) {
  auto object = make<Model>();
  int inner = 0, outer = 0;
  Class* first = countingDecorator(decoratedClassOf(object.get()), "DecoratorFirst", &inner);
  objectSetClass(object.get(), first);
  // decoratedClassOf answers the decorator already on the object, so the second one is built on
  // top of the first. classOf would answer Model and lose the first.
  Class* second = countingDecorator(decoratedClassOf(object.get()), "DecoratorSecond", &outer);
  objectSetClass(object.get(), second);

  EXPECT_EQ(second->superclass(), first);
  EXPECT_EQ(classOf(object.get()), Model::runtimeClass());
  EXPECT_EQ(msg::NSObject::meta::class_(first), Model::runtimeClass());
  EXPECT_EQ(msg::NSObject::meta::class_(second), Model::runtimeClass());
  // One send passes through the outer body, the inner body and then Model's setter, so each
  // counter reads 1.
  model::setName(object, text("a"));
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(textOf(model::name(object)), "a");                                          // reached the original setter
  EXPECT_EQ(allocateDecoratorClass(Model::runtimeClass(), "DecoratorFirst"), nullptr);  // names are unique
}

TEST(Decorator, ComposesWithObserversRegisteredBeforeAndAfter) {
  auto before = make<Model>();
  auto after = make<Model>();
  auto recorder = make<Recorder>();
  int calls = 0;
  Class* deco = countingDecorator(Model::runtimeClass(), "DecoratorObserved", &calls);

  // Observing first gives the object a notifying subclass, and the decorator must then slide in
  // beneath it. The object called after takes the opposite order, decorator first.
  addObserver(before.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
  EXPECT_EQ(decoratedClassOf(before.get()), Model::runtimeClass());  // below the notifying subclass
  objectSetClass(before.get(), deco);
  objectSetClass(after.get(), deco);
  addObserver(after.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);

  model::setName(before, text("b"));
  model::setName(after, text("c"));
  EXPECT_EQ(calls, 2);
  auto notes = recorder->notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(textOf(notes[0].change.newValue), "b");
  EXPECT_EQ(textOf(notes[1].change.newValue), "c");
  EXPECT_EQ(classOf(before.get()), Model::runtimeClass());
  EXPECT_EQ(classOf(after.get()), Model::runtimeClass());

  removeObserver(after.get(), recorder, "name");
  EXPECT_EQ(objectGetClass(after.get()), deco);  // the last removal restores the decorator
  model::setName(after, text("d"));
  // The third set still passes through the decorator but is no longer recorded, so calls reaches 3
  // while the notes stay at 2.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(recorder->notes().size(), 2u);
}

}  // namespace
}  // namespace pf
