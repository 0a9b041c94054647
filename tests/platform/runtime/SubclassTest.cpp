#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "tests/platform/runtime/ShadowClass.h"

using namespace pf;

namespace {

Class* delegateClass() {
  static Class* cls = ClassBuilder("TestAppDelegate")
                          .instanceMethod("applicationDidBecomeActive:",
                                          [](Object*, Sel, const Id&) -> std::string { return "app"; })
                          .build();
  return cls;
}

// A run-time subclass in the manner of the SDK's decorator: overrides one
// method, calls through to the object's own class, and answers `class` with
// the original class.
Class* makeShadow(Class* original, const std::string& name) {
  Class* shadow = allocateClassPair(original, name);
  classAddMethod(shadow, sel("applicationDidBecomeActive:"),
                 makeImp<std::string(Id)>([shadow](Object* self, Sel cmd, const Id& app) {
                   return "sdk+" + sendSuper<std::string(Id)>(shadow->superclass(), self, cmd, app);
                 }));
  answerSuperclassAsClass(shadow);
  registerClassPair(shadow);
  return shadow;
}

}  // namespace

TEST(RuntimeSubclass, GeneratedSubclassCallsThroughToTheOriginal) {
  Class* shadow = makeShadow(delegateClass(), "TestShadow_TestAppDelegate");
  Id delegate = send<Id()>(delegateClass(), "new");
  EXPECT_EQ(send<std::string(Id)>(delegate, "applicationDidBecomeActive:", nullptr), "app");

  Class* old = objectSetClass(delegate.get(), shadow);
  EXPECT_EQ(old, delegateClass());
  EXPECT_EQ(objectGetClass(delegate.get()), shadow);
  EXPECT_EQ(send<std::string(Id)>(delegate, "applicationDidBecomeActive:", nullptr), "sdk+app");
  // `class` answers the original class; the real class is the shadow.
  EXPECT_EQ(classOf(delegate.get()), delegateClass());
  EXPECT_EQ(send<Class*()>(shadow, "class"), delegateClass());
  EXPECT_TRUE(send<bool(Class*)>(delegate, "isMemberOfClass:", delegateClass()));
  EXPECT_TRUE(isKindOfClass(delegate.get(), shadow));
  EXPECT_TRUE(std::string(describe(delegate.get())).starts_with("<TestAppDelegate: "));

  // Other objects of the class are untouched; setting the class back restores.
  Id other = send<Id()>(delegateClass(), "new");
  EXPECT_EQ(send<std::string(Id)>(other, "applicationDidBecomeActive:", nullptr), "app");
  objectSetClass(delegate.get(), old);
  EXPECT_EQ(send<std::string(Id)>(delegate, "applicationDidBecomeActive:", nullptr), "app");
}

TEST(RuntimeSubclass, StackedSubclassesEachCallThrough) {
  Class* first = makeShadow(delegateClass(), "TestShadowA_TestAppDelegate");
  Class* second = makeShadow(first, "TestShadowB_TestShadowA");
  Id delegate = send<Id()>(delegateClass(), "new");
  objectSetClass(delegate.get(), first);
  objectSetClass(delegate.get(), second);
  EXPECT_EQ(send<std::string(Id)>(delegate, "applicationDidBecomeActive:", nullptr), "sdk+sdk+app");
  EXPECT_EQ(classOf(delegate.get()), delegateClass());
}

TEST(RuntimeSubclass, ClassPairsAreVisibleOnlyOnceRegistered) {
  Class* pending = allocateClassPair(rootClass(), "TestPendingPair");
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(lookUpClass("TestPendingPair"), nullptr);
  EXPECT_EQ(allocateClassPair(rootClass(), "TestPendingPair"), nullptr);  // name in use
  EXPECT_EQ(allocateClassPair(rootClass(), "NSObject"), nullptr);
  registerClassPair(pending);
  EXPECT_EQ(lookUpClass("TestPendingPair"), pending);
  EXPECT_TRUE(pending->isRegistered());
  EXPECT_THROW(ClassBuilder("TestPendingPair"), Exception);
  EXPECT_THROW(ClassBuilder("TestNoSuper", "NoSuchSuperclass"), Exception);

  // The metaclass chain mirrors the class chain and ends at the root class.
  Class* meta = pending->isa();
  EXPECT_EQ(meta->superclass(), rootClass()->isa());
  EXPECT_EQ(rootClass()->isa()->superclass(), rootClass());
  EXPECT_EQ(meta->isa(), rootClass()->isa());
}

TEST(RuntimeSubclass, SuperSendStartsAtTheGivenClass) {
  Class* a = ClassBuilder("TestSuperA").instanceMethod("who", [](Object*, Sel) -> std::string { return "A"; }).build();
  Class* b = ClassBuilder("TestSuperB", a)
                 .instanceMethod("who", [](Object* self, Sel cmd) -> std::string {
                   return "B" + sendSuper<std::string()>(lookUpClass("TestSuperA"), self, cmd);
                 })
                 .build();
  Class* c = ClassBuilder("TestSuperC", b).build();
  Id o = send<Id()>(c, "new");
  EXPECT_EQ(send<std::string()>(o, "who"), "BA");
  EXPECT_EQ(sendSuper<std::string()>(a, o, sel("who")), "A");
  EXPECT_EQ(sendSuper<std::string()>(b, o, sel("who")), "BA");
  EXPECT_THROW(sendSuper<std::string()>(a, o, sel("nobody")), Exception);
  EXPECT_EQ(sendSuper<std::string()>(a, Id(), sel("who")), "");
}

TEST(RuntimeSubclass, ClassObjectsAreObjects) {
  Class* cls = delegateClass();
  Id asObject = retain(cls);  // classes can travel as object arguments
  EXPECT_EQ(asObject.get(), cls);
  EXPECT_EQ(send<Class*()>(asObject, "class"), cls);
  EXPECT_TRUE(isKindOfClass(cls, rootClass()));  // a class object is kind of the root class
  EXPECT_TRUE(respondsToSelector(cls, sel("alloc")));
  EXPECT_FALSE(send<bool(Sel)>(cls, "instancesRespondToSelector:", sel("alloc")));
  EXPECT_THROW(classCreateInstance(cls->isa()), Exception);
  EXPECT_EQ(classGetClassMethod(cls, sel("alloc")), classGetInstanceMethod(cls->isa(), sel("alloc")));
  EXPECT_EQ(classGetInstanceMethod(cls, sel("alloc")), nullptr);
}
