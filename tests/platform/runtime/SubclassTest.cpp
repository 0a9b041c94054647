#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "tests/platform/runtime/ShadowClass.h"

using namespace pf;
namespace object = msg::NSObject;

namespace {

// The test delegate's own take on the life-cycle method: it answers who ran.
inline constinit const Message<std::string(const Id& app)> didBecomeActive{"applicationDidBecomeActive:"};
inline constinit const Message<std::string()> who{"who"};

Class* delegateClass() {
  static Class* cls = ClassBuilder("TestAppDelegate")
                          .method(didBecomeActive, [](Object*, Sel, const Id&) -> std::string { return "app"; })
                          .build();
  return cls;
}

// A run-time subclass in the manner of the SDK's decorator: overrides one
// method, calls through to the object's own class, and answers `class` with
// the original class.
Class* makeShadow(Class* original, const std::string& name) {
  Class* shadow = allocateClassPair(original, name);
  addMethod(shadow, didBecomeActive, [shadow](Object* self, Sel, const Id& app) {
    return "sdk+" + didBecomeActive.sendSuper(shadow->superclass(), self, app);
  });
  answerSuperclassAsClass(shadow);
  registerClassPair(shadow);
  return shadow;
}

}  // namespace

TEST(RuntimeSubclass, GeneratedSubclassCallsThroughToTheOriginal) {
  Class* shadow = makeShadow(delegateClass(), "TestShadow_TestAppDelegate");
  Id delegate = object::new_(delegateClass());
  EXPECT_EQ(didBecomeActive(delegate, nullptr), "app");

  Class* old = objectSetClass(delegate.get(), shadow);
  EXPECT_EQ(old, delegateClass());
  EXPECT_EQ(objectGetClass(delegate.get()), shadow);
  EXPECT_EQ(didBecomeActive(delegate, nullptr), "sdk+app");
  // `class` answers the original class; the real class is the shadow.
  EXPECT_EQ(classOf(delegate.get()), delegateClass());
  EXPECT_EQ(object::meta::class_(shadow), delegateClass());
  EXPECT_TRUE(object::isMemberOfClass(delegate, delegateClass()));
  EXPECT_TRUE(isKindOfClass(delegate.get(), shadow));
  EXPECT_TRUE(std::string(describe(delegate.get())).starts_with("<TestAppDelegate: "));

  // Other objects of the class are untouched; setting the class back restores.
  Id other = object::new_(delegateClass());
  EXPECT_EQ(didBecomeActive(other, nullptr), "app");
  objectSetClass(delegate.get(), old);
  EXPECT_EQ(didBecomeActive(delegate, nullptr), "app");
}

TEST(RuntimeSubclass, StackedSubclassesEachCallThrough) {
  Class* first = makeShadow(delegateClass(), "TestShadowA_TestAppDelegate");
  Class* second = makeShadow(first, "TestShadowB_TestShadowA");
  Id delegate = object::new_(delegateClass());
  objectSetClass(delegate.get(), first);
  objectSetClass(delegate.get(), second);
  EXPECT_EQ(didBecomeActive(delegate, nullptr), "sdk+sdk+app");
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
  Class* a = ClassBuilder("TestSuperA").method(who, [](Object*, Sel) -> std::string { return "A"; }).build();
  Class* b = ClassBuilder("TestSuperB", a)
                 .method(who,
                         [](Object* self, Sel) -> std::string {
                           return concat({"B", who.sendSuper(lookUpClass("TestSuperA"), self)});
                         })
                 .build();
  Class* c = ClassBuilder("TestSuperC", b).build();
  Id o = object::new_(c);
  EXPECT_EQ(who(o), "BA");
  EXPECT_EQ(who.sendSuper(a, o), "A");
  EXPECT_EQ(who.sendSuper(b, o), "BA");
  EXPECT_THROW(Message<std::string()>::named("nobody").sendSuper(a, o), Exception);
  EXPECT_EQ(who.sendSuper(a, Id()), "");
  // The untyped super-send, for a selector chosen at run time.
  const std::string viaSelector = sendSuper<std::string()>(a, o, who.sel());
  EXPECT_EQ(viaSelector, "A");
}

TEST(RuntimeSubclass, ClassObjectsAreObjects) {
  Class* cls = delegateClass();
  Id asObject = retain(cls);  // classes can travel as object arguments
  EXPECT_EQ(asObject.get(), cls);
  EXPECT_EQ(object::class_(asObject), cls);
  EXPECT_TRUE(isKindOfClass(cls, rootClass()));  // a class object is kind of the root class
  EXPECT_TRUE(respondsToSelector(cls, object::alloc));
  EXPECT_FALSE(object::instancesRespondToSelector(cls, object::alloc.sel()));
  EXPECT_THROW(classCreateInstance(cls->isa()), Exception);
  EXPECT_EQ(methodFor(cls, object::alloc), classGetInstanceMethod(cls->isa(), object::alloc.sel()));
  EXPECT_EQ(classGetInstanceMethod(cls, object::alloc.sel()), nullptr);
}
