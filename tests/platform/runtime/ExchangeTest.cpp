#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"

using namespace pf;

namespace {

// The SDK's exchange step: make both methods the class's own (an inherited
// one is copied down), then exchange the two own implementations.
void exchangeOnClass(Class* cls, Sel original, Sel replacement) {
  Method* o = classGetInstanceMethod(cls, original);
  Method* r = classGetInstanceMethod(cls, replacement);
  ASSERT_TRUE(o && r);
  classAddMethod(cls, original, methodGetImplementation(o));
  classAddMethod(cls, replacement, methodGetImplementation(r));
  methodExchangeImplementations(cls->ownMethod(original), cls->ownMethod(replacement));
}

std::string greet(const Id& o) { return send<std::string()>(o, "greet"); }

}  // namespace

TEST(RuntimeExchange, ExchangingAnInheritedMethodLeavesTheSuperclassAlone) {
  Class* base = ClassBuilder("TestExBase")
                    .instanceMethod("greet", [](Object*, Sel) -> std::string { return "base"; })
                    .build();
  Class* sub = ClassBuilder("TestExSub", base)
                   .instanceMethod("lw_original_greet", [](Object* self, Sel) -> std::string {
                     return "hooked(" + send<std::string()>(self, "lw_original_greet") + ")";
                   })
                   .build();
  Class* sibling = ClassBuilder("TestExSibling", base).build();
  Id b = send<Id()>(base, "new"), s = send<Id()>(sub, "new"), sib = send<Id()>(sibling, "new");
  // Warm the caches first: the exchange must be seen by cached sends.
  EXPECT_EQ(greet(s), "base");

  exchangeOnClass(sub, sel("greet"), sel("lw_original_greet"));

  EXPECT_EQ(greet(s), "hooked(base)");
  EXPECT_EQ(greet(b), "base");
  EXPECT_EQ(greet(sib), "base");
  EXPECT_EQ(send<std::string()>(s, "lw_original_greet"), "base");
  EXPECT_NE(sub->ownMethod(sel("greet")), nullptr);
  EXPECT_EQ(base->ownMethod(sel("lw_original_greet")), nullptr);
  // A subclass of the exchanged class created later sees the exchange too.
  Class* later = ClassBuilder("TestExLater", sub).build();
  EXPECT_EQ(greet(send<Id()>(later, "new")), "hooked(base)");
}

TEST(RuntimeExchange, AddReplaceAndSetImplementation) {
  Class* cls = ClassBuilder("TestExAdd").instanceMethod("v", [](Object*, Sel) -> int { return 1; }).build();
  Class* sub = ClassBuilder("TestExAddSub", cls).build();
  Id o = send<Id()>(sub, "new");
  const Imp* two = makeImp<int()>([](Object*, Sel) { return 2; });
  const Imp* three = makeImp<int()>([](Object*, Sel) { return 3; });

  EXPECT_FALSE(classAddMethod(cls, sel("v"), two));  // has its own: no change
  EXPECT_EQ(send<int()>(o, "v"), 1);
  EXPECT_TRUE(classAddMethod(sub, sel("v"), two));   // only inherits: added, overrides
  EXPECT_EQ(send<int()>(o, "v"), 2);
  EXPECT_EQ(classReplaceMethod(sub, sel("v"), three), two);
  EXPECT_EQ(send<int()>(o, "v"), 3);
  EXPECT_EQ(classReplaceMethod(sub, sel("w"), three), nullptr);  // absent: added
  EXPECT_EQ(send<int()>(o, "w"), 3);
  EXPECT_EQ(methodSetImplementation(classGetInstanceMethod(cls, sel("v")), three) != nullptr, true);
  EXPECT_EQ(send<int()>(send<Id()>(cls, "new"), "v"), 3);
  EXPECT_EQ(classGetMethodImplementation(sub, sel("w")), three);
  EXPECT_EQ(classGetMethodImplementation(sub, sel("nothing")), nullptr);

  std::vector<std::string> own;
  for (Method* m : classCopyMethodList(sub)) own.push_back(selName(methodGetName(m)));
  EXPECT_EQ(own, (std::vector<std::string>{"v", "w"}));
}

TEST(RuntimeExchange, ClassMethodsExchangeThroughTheMetaclass) {
  Class* cls = ClassBuilder("TestExClassMethods")
                   .classMethod("isAvailable", [](Class*, Sel) { return true; })
                   .classMethod("sb_isAvailable", [](Class* self, Sel) {
                     return !send<bool()>(self, "sb_isAvailable");
                   })
                   .build();
  EXPECT_TRUE(send<bool()>(cls, "isAvailable"));
  methodExchangeImplementations(classGetClassMethod(cls, sel("isAvailable")),
                                classGetClassMethod(cls, sel("sb_isAvailable")));
  EXPECT_FALSE(send<bool()>(cls, "isAvailable"));
  EXPECT_TRUE(send<bool()>(cls, "sb_isAvailable"));
}

TEST(RuntimeExchange, ExchangedMethodsOfDifferentSignaturesFailClearly) {
  Class* cls = ClassBuilder("TestExMismatch")
                   .instanceMethod("a", [](Object*, Sel) -> int { return 1; })
                   .instanceMethod("b", [](Object*, Sel) -> std::string { return "b"; })
                   .build();
  EXPECT_NE(methodGetTypeEncoding(cls->ownMethod(sel("a"))), methodGetTypeEncoding(cls->ownMethod(sel("b"))));
  methodExchangeImplementations(cls->ownMethod(sel("a")), cls->ownMethod(sel("b")));
  Id o = send<Id()>(cls, "new");
  EXPECT_THROW(send<int()>(o, "a"), Exception);
  EXPECT_EQ(send<std::string()>(o, "a"), "b");
}

TEST(RuntimeExchange, ImplementationsFromCallablesKeepTheirState) {
  int calls = 0;
  Class* cls = ClassBuilder("TestExBlock").build();
  classAddMethod(cls, sel("tick"), impImplementationWithBlock([&calls](Object*, Sel) { return ++calls; }));
  Id o = send<Id()>(cls, "new");
  send<int()>(o, "tick");
  EXPECT_EQ(send<int()>(o, "tick"), 2);
  EXPECT_EQ(invokeImp<int()>(classGetMethodImplementation(cls, sel("tick")), o.get(), sel("tick")), 3);
}

TEST(RuntimeExchange, MethodsAddedAfterCachingAreFound) {
  // Leaf classes drop only their own cache; classes with subclasses drop all.
  Class* base = ClassBuilder("TestExCacheBase").build();
  Class* leaf = ClassBuilder("TestExCacheLeaf", base).build();
  Id o = send<Id()>(leaf, "new");
  Id b = send<Id()>(base, "new");
  EXPECT_FALSE(respondsToSelector(o.get(), sel("late")));  // cached as missing
  EXPECT_FALSE(respondsToSelector(b.get(), sel("late")));
  classAddMethod(base, sel("late"), makeImp<int()>([](Object*, Sel) { return 1; }));
  EXPECT_EQ(send<int()>(o, "late"), 1);
  EXPECT_EQ(send<int()>(b, "late"), 1);
  classAddMethod(leaf, sel("late"), makeImp<int()>([](Object*, Sel) { return 2; }));
  EXPECT_EQ(send<int()>(o, "late"), 2);
  EXPECT_EQ(send<int()>(b, "late"), 1);
  classAddMethod(leaf->isa(), sel("lateClassMethod"), makeImp<int()>([](Object*, Sel) { return 3; }));
  EXPECT_EQ(send<int()>(leaf, "lateClassMethod"), 3);
}
