/*
 * Changes the methods of live classes and checks that later sends run the new bodies, whether the
 * change exchanges, adds, replaces or sets an implementation. The tests build small classes,
 * mostly send messages first so that lookup caches are filled, then apply a change and send again.
 * A method belongs to one class and is shared by the subclasses that inherit it, so changing it
 * reaches them too, while a change to a copy or an override stays in its own class. Message
 * constants fix the C++ signature of a send; the untyped calls work on selectors and
 * implementations alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/Runtime.h"

using namespace pf;
namespace object = msg::NSObject;

namespace {

inline constinit const Message<std::string()> greet{"greet"};
inline constinit const Message<std::string()> lwOriginalGreet{"lw_original_greet"};
inline constinit const Message<int()> v{"v"};
inline constinit const Message<int()> w{"w"};
inline constinit const Message<int()> tick{"tick"};
inline constinit const Message<int()> tock{"tock"};
inline constinit const Message<int()> late{"late"};
inline constinit const ClassMessage<int()> lateClassMethod{"lateClassMethod"};
inline constinit const ClassMessage<bool()> isAvailable{"isAvailable"};
inline constinit const ClassMessage<bool()> sbIsAvailable{"sb_isAvailable"};

// The SDK's exchange step: make both methods the class's own (an inherited
// one is copied down), then exchange the two own implementations.
template <class Sig>
void exchangeOnClass(Class* cls, const Message<Sig>& original, const Message<Sig>& replacement) {
  Method* o = methodFor(cls, original);
  Method* r = methodFor(cls, replacement);
  // A failed ASSERT returns from this helper only, so the calling test goes on and fails at its
  // own checks.
  ASSERT_TRUE(o && r);
  // Adding does nothing when the class already has its own method, so the result can be ignored.
  // For TestExSub this line copies the inherited greet down, and the next one changes nothing.
  classAddMethod(cls, original.sel(), methodGetImplementation(o));
  classAddMethod(cls, replacement.sel(), methodGetImplementation(r));
  // Looks both methods up again instead of using o and r: for an inherited message o is still the
  // superclass's method, and exchanging that would change the superclass and its other subclasses.
  methodExchangeImplementations(cls->ownMethod(original.sel()), cls->ownMethod(replacement.sel()));
}

}  // namespace

TEST(RuntimeExchange, ExchangingAnInheritedMethodLeavesTheSuperclassAlone) {
  Class* base = ClassBuilder("TestExBase").method(greet, [](Object*, Sel) -> std::string { return "base"; }).build();
  // The body sends its own selector. That ends only after the exchange, when lwOriginalGreet leads
  // to the copied base body; sent before it, the method would call itself without end.
  Class* sub = ClassBuilder("TestExSub", base)
                   .method(lwOriginalGreet,
                           [](Object* self, Sel) -> std::string { return "hooked(" + lwOriginalGreet(self) + ")"; })
                   .build();
  Class* sibling = ClassBuilder("TestExSibling", base).build();
  Id b = object::new_(base), s = object::new_(sub), sib = object::new_(sibling);
  // Warm the caches first: the exchange must be seen by cached sends.
  EXPECT_EQ(greet(s), "base");

  exchangeOnClass(sub, greet, lwOriginalGreet);

  // greet now runs the hooking body, whose lwOriginalGreet send runs the copied body: "hooked(" +
  // "base" + ")".
  EXPECT_EQ(greet(s), "hooked(base)");
  EXPECT_EQ(greet(b), "base");
  EXPECT_EQ(greet(sib), "base");
  EXPECT_EQ(lwOriginalGreet(s), "base");
  // The copy made for the exchange stays in sub, and base gained no method in return.
  EXPECT_NE(sub->ownMethod(greet.sel()), nullptr);
  EXPECT_EQ(base->ownMethod(lwOriginalGreet.sel()), nullptr);
  // A subclass of the exchanged class created later sees the exchange too.
  Class* later = ClassBuilder("TestExLater", sub).build();
  EXPECT_EQ(greet(object::new_(later)), "hooked(base)");
}

TEST(RuntimeExchange, AddReplaceAndSetImplementation) {
  Class* cls = ClassBuilder("TestExAdd").method(v, [](Object*, Sel) -> int { return 1; }).build();
  Class* sub = ClassBuilder("TestExAddSub", cls).build();
  Id o = object::new_(sub);
  // Kept as pointers because the checks below compare implementations by identity, not only by
  // what they answer.
  const Imp* two = v.imp([](Object*, Sel) { return 2; });
  const Imp* three = v.imp([](Object*, Sel) { return 3; });

  EXPECT_FALSE(classAddMethod(cls, v.sel(), two));  // has its own: no change
  EXPECT_FALSE(addMethod(cls, v, [](Object*, Sel) { return 4; }));
  EXPECT_EQ(v(o), 1);
  EXPECT_TRUE(classAddMethod(sub, v.sel(), two));  // only inherits: added, overrides
  EXPECT_EQ(v(o), 2);
  // Replacing returns the implementation that was there, here the one added just above.
  EXPECT_EQ(classReplaceMethod(sub, v.sel(), three), two);
  EXPECT_EQ(v(o), 3);
  EXPECT_EQ(replaceMethod(sub, w, [](Object*, Sel) { return 5; }), nullptr);  // absent: added
  EXPECT_EQ(w(o), 5);
  // The old implementation was made inside replaceMethod from a lambda, so there is no pointer to
  // compare it with, only that there was one.
  EXPECT_EQ(classReplaceMethod(sub, w.sel(), three) != nullptr, true);
  EXPECT_EQ(w(o), 3);
  // Changes the superclass's method. sub has its own v by now, so the change is checked on a new
  // instance of cls.
  EXPECT_EQ(methodSetImplementation(methodFor(cls, v), three) != nullptr, true);
  EXPECT_EQ(v(object::new_(cls)), 3);
  // three was made through v but serves w as well: an implementation is not bound to the selector
  // it was made with, only to a matching signature.
  EXPECT_EQ(classGetMethodImplementation(sub, w.sel()), three);
  EXPECT_EQ(classGetMethodImplementation(sub, sel("nothing")), nullptr);

  std::vector<std::string> own;
  // Lists only what sub itself holds. v was added and then replaced, yet appears once, and the
  // order is that of the first adding.
  for (Method* m : classCopyMethodList(sub)) own.push_back(selName(methodGetName(m)));
  EXPECT_EQ(own, (std::vector<std::string>{"v", "w"}));
}

TEST(RuntimeExchange, ClassMethodsExchangeThroughTheMetaclass) {
  Class* cls = ClassBuilder("TestExClassMethods")
                   .method(isAvailable, [](Class*, Sel) { return true; })
                   .method(sbIsAvailable, [](Class* self, Sel) { return !sbIsAvailable(self); })
                   .build();
  EXPECT_TRUE(isAvailable(cls));
  EXPECT_TRUE(exchangeMethods(cls, isAvailable, sbIsAvailable));
  EXPECT_FALSE(isAvailable(cls));
  EXPECT_TRUE(sbIsAvailable(cls));
  EXPECT_EQ(classGetClassMethod(cls, isAvailable.sel()), methodFor(cls, isAvailable));
}

// exchangeMethods takes two messages of one signature; the untyped exchange
// of two others leaves sends to find the mismatch.
TEST(RuntimeExchange, ExchangedMethodsOfDifferentSignaturesFailClearly) {
  static constinit const Message<int()> a{"a"};
  static constinit const Message<std::string()> b{"b"};
  Class* cls = ClassBuilder("TestExMismatch")
                   .method(a, [](Object*, Sel) -> int { return 1; })
                   .method(b, [](Object*, Sel) -> std::string { return "b"; })
                   .build();
  // The encodings differ in the return type, which is what makes the exchange below a mismatch.
  EXPECT_NE(methodGetTypeEncoding(methodFor(cls, a)), methodGetTypeEncoding(methodFor(cls, b)));
  methodExchangeImplementations(methodFor(cls, a), methodFor(cls, b));
  Id o = object::new_(cls);
  // Selector a now leads to the body returning a string, so a send typed as int() raises instead
  // of misreading the result.
  EXPECT_THROW(a(o), Exception);
  // The same selector sent with the signature of the body it now has works.
  EXPECT_EQ(Message<std::string()>::named("a")(o), "b");
}

TEST(RuntimeExchange, ImplementationsFromCallablesKeepTheirState) {
  int calls = 0;
  Class* cls = ClassBuilder("TestExBlock").build();
  // The lambda captures the counter by reference, so sends, direct invocations and the second
  // method below all share one count: 1, 2, 3, then 3 * 10 = 30.
  EXPECT_TRUE(addMethod(cls, tick, [&calls](Object*, Sel) { return ++calls; }));
  Id o = object::new_(cls);
  tick(o);
  EXPECT_EQ(tick(o), 2);
  EXPECT_EQ(tick.invoke(classGetMethodImplementation(cls, tick.sel()), o.get()), 3);
  // The untyped forms of the same.
  classAddMethod(cls, tock.sel(), impImplementationWithBlock([&calls](Object*, Sel) { return calls * 10; }));
  EXPECT_EQ(invokeImp<int()>(classGetMethodImplementation(cls, tock.sel()), o.get(), tock.sel()), 30);
}

TEST(RuntimeExchange, MethodsAddedAfterCachingAreFound) {
  // Leaf classes drop only their own cache; classes with subclasses drop all.
  Class* base = ClassBuilder("TestExCacheBase").build();
  Class* leaf = ClassBuilder("TestExCacheLeaf", base).build();
  Id o = object::new_(leaf);
  Id b = object::new_(base);
  EXPECT_FALSE(respondsToSelector(o.get(), late));  // cached as missing
  EXPECT_FALSE(respondsToSelector(b.get(), late));
  // Added in the superclass, the method must also clear the miss remembered for leaf, or late(o)
  // would still find nothing.
  addMethod(base, late, [](Object*, Sel) { return 1; });
  EXPECT_EQ(late(o), 1);
  EXPECT_EQ(late(b), 1);
  // The override must replace the inherited answer for leaf and leave instances of base at 1.
  addMethod(leaf, late, [](Object*, Sel) { return 2; });
  EXPECT_EQ(late(o), 2);
  EXPECT_EQ(late(b), 1);
  addMethod(leaf, lateClassMethod, [](Class*, Sel) { return 3; });  // on the metaclass
  EXPECT_EQ(lateClassMethod(leaf), 3);
}

TEST(RuntimeExchange, ManyCachedMethodsSeeEveryExchange) {
  // Enough methods that many share a home slot in the class's cache and are
  // found further along the probe.
  constexpr int kMethods = 96;
  ClassBuilder builder("TestExManyMethods");
  std::vector<Message<int()>> messages;
  for (int i = 0; i < kMethods; ++i) messages.push_back(Message<int()>::named("many" + std::to_string(i)));
  for (int i = 0; i < kMethods; ++i) builder.method(messages[i], [i](Object*, Sel) { return i; });
  Class* cls = builder.build();
  Id o = object::new_(cls);
  for (int round = 0; round < 2; ++round)  // the second round answers from the cache
    for (int i = 0; i < kMethods; ++i) ASSERT_EQ(messages[i](o), i);

  // Exchanges neighbours (0 with 1, 2 with 3), so kMethods must be even or the last messages[i +
  // 1] would be past the end.
  for (int i = 0; i < kMethods; i += 2)
    methodExchangeImplementations(cls->ownMethod(messages[i].sel()), cls->ownMethod(messages[i + 1].sel()));

  // Even numbers now answer one more and odd ones one less: many6 gives 7 and many7 gives 6.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kMethods; ++i) EXPECT_EQ(messages[i](o), i % 2 ? i - 1 : i + 1) << i;
}

TEST(RuntimeExchange, EveryCacheForgetsAChangedImplementationAtOnce) {
  // Each class of a hierarchy (and a super-send from its leaf) has the
  // inherited body cached, filled on another thread; each way of changing
  // the implementation must reach the next send from every one of them.
  struct Change {
    const char* name;
    // The exchange ignores the replacement, since tock's body already answers 2; so all three
    // changes end in the same expected answer.
    std::function<void(Class* base, const Imp* replacement)> apply;
  };
  const Change changes[] = {
      {"exchange",
       [](Class* base, const Imp*) {
         methodExchangeImplementations(base->ownMethod(tick.sel()), base->ownMethod(tock.sel()));
       }},
      {"set implementation",
       [](Class* base, const Imp* replacement) { methodSetImplementation(base->ownMethod(tick.sel()), replacement); }},
      {"replace", [](Class* base, const Imp* replacement) { classReplaceMethod(base, tick.sel(), replacement); }},
  };
  int round = 0;
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string suffix = std::to_string(round++);
    Class* base = ClassBuilder("TestExForgetBase" + suffix)
                      .method(tick, [](Object*, Sel) { return 1; })
                      .method(tock, [](Object*, Sel) { return 2; })
                      .build();
    Class* mid = ClassBuilder("TestExForgetMid" + suffix, base).build();
    Class* leaf = ClassBuilder("TestExForgetLeaf" + suffix, mid).build();
    const Id objects[] = {object::new_(base), object::new_(mid), object::new_(leaf)};
    // Five answers: one send per class, a super-send, and a direct call of the implementation
    // looked up for leaf.
    auto answers = [&] {
      std::vector<int> seen;
      for (const Id& o : objects) seen.push_back(tick(o));
      seen.push_back(tick.sendSuper(mid, objects[2]));
      seen.push_back(tick.invoke(classGetMethodImplementation(leaf, tick.sel()), objects[2].get()));
      return seen;
    };
    std::vector<int> before;
    // Joining before the read makes it safe to use the vector here without a lock.
    std::thread([&] { before = answers(), before = answers(); }).join();  // the second pass answers from the caches
    ASSERT_EQ(before, std::vector<int>(5, 1));

    change.apply(base, tick.imp([](Object*, Sel) { return 2; }));

    std::vector<int> after;
    // A single pass on a fresh thread: an entry left over from before the change would show up as
    // a 1.
    std::thread([&] { after = answers(); }).join();
    EXPECT_EQ(after, std::vector<int>(5, 2));
    EXPECT_EQ(answers(), std::vector<int>(5, 2));
  }
}
