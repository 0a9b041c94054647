#include <gtest/gtest.h>


#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

using namespace pf;
using rt_test::Model;

namespace {

// Runs BODY and answers the pf::Exception it raised (fails when none).
template <class F>
Exception raised(F&& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no pf::Exception";
  return Exception("", "");
}

Class* counterClass() {
  static Class* cls = ClassBuilder("TestCounter")
                          .instanceMethod("answer", [](Object*, Sel) -> int { return 42; })
                          .instanceMethod("twice:", [](Object*, Sel, long v) -> long { return 2 * v; })
                          .instanceMethod("echo:", [](Object*, Sel, const Id& v) -> Id { return v; })
                          .instanceMethod("touch", [](Object*, Sel) {})
                          .classMethod("label", [](Class* self, Sel) -> std::string { return "cls " + self->name(); })
                          .build();
  return cls;
}

}  // namespace

TEST(RuntimeDispatch, ClassesAreFoundByNameAndAnswerMessages) {
  Class* cls = counterClass();
  EXPECT_EQ(lookUpClass("TestCounter"), cls);
  EXPECT_EQ(lookUpClass("NSObject"), rootClass());
  EXPECT_EQ(lookUpClass("NoSuchClassAnywhere"), nullptr);
  EXPECT_EQ(cls->superclass(), rootClass());
  EXPECT_EQ(getMetaClass("TestCounter"), cls->isa());
  EXPECT_TRUE(cls->isa()->isMetaClass());

  Id counter = send<Id()>(cls, "new");
  ASSERT_TRUE(counter);
  EXPECT_EQ(objectGetClass(counter.get()), cls);
  EXPECT_EQ(send<int()>(counter, "answer"), 42);
  EXPECT_EQ(send<int()>(counter, PF_SEL("answer")), 42);
  EXPECT_EQ(PF_SEL("answer"), sel("answer"));
  const Object* constant = counter.get();
  EXPECT_EQ(send<int()>(constant, "answer"), 42);
  EXPECT_EQ(send<int()>(std::shared_ptr<const Object>(counter), "answer"), 42);
  EXPECT_EQ(send<long(long)>(counter, "twice:", 21), 42);
  EXPECT_EQ(send<Id(Id)>(counter, "echo:", counter), counter);
  EXPECT_EQ(send<std::string()>(cls, "label"), "cls TestCounter");
  EXPECT_EQ(send<Class*()>(cls, "class"), cls);
  EXPECT_EQ(classOf(counter.get()), cls);

  EXPECT_TRUE(respondsToSelector(counter.get(), sel("answer")));
  EXPECT_FALSE(respondsToSelector(counter.get(), sel("label")));
  EXPECT_TRUE(respondsToSelector(cls, sel("label")));
  EXPECT_TRUE(send<bool(Sel)>(cls, "instancesRespondToSelector:", sel("answer")));
  EXPECT_FALSE(send<bool(Sel)>(cls, "instancesRespondToSelector:", sel("label")));
  EXPECT_TRUE(isKindOfClass(counter.get(), rootClass()));
  EXPECT_TRUE(send<bool(Class*)>(counter, "isMemberOfClass:", cls));
  EXPECT_FALSE(send<bool(Class*)>(counter, "isMemberOfClass:", rootClass()));
  EXPECT_TRUE(send<bool(Class*)>(cls, "isSubclassOfClass:", rootClass()));
  EXPECT_FALSE(send<bool()>(counter, "isProxy"));

  const std::string description = describe(counter.get());
  EXPECT_TRUE(description.starts_with("<TestCounter: 0x") && description.ends_with(">")) << description;
  EXPECT_EQ(description.find_first_not_of("0123456789abcdef", 16), description.size() - 1) << description;
  EXPECT_EQ(describe(cls), "TestCounter");
  EXPECT_EQ(send<bool(Id)>(counter, "isEqual:", counter), true);
  EXPECT_EQ(send<UInteger()>(counter, "hash"), reinterpret_cast<UInteger>(counter.get()));
}

TEST(RuntimeDispatch, MessageToNilAnswersZero) {
  Object* nil = nullptr;
  EXPECT_EQ(send<int()>(nil, "answer"), 0);
  EXPECT_EQ(send<bool(Sel)>(nil, "respondsToSelector:", sel("x")), false);
  EXPECT_EQ(send<Id()>(Id(), "anything"), nullptr);
  EXPECT_EQ(send<std::string()>(nil, "description"), "");
  EXPECT_EQ(send<double(long)>(nil, "x:", 3), 0.0);
  EXPECT_NO_THROW(send<void(Id)>(nil, "setName:", Id()));
}

TEST(RuntimeDispatch, SendWithTheWrongSignatureThrows) {
  Id counter = send<Id()>(counterClass(), "new");
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* sentEncoding;
  };
  const Case cases[] = {
      {"result type", [&] { send<long()>(counter, "answer"); }, "q@:"},
      {"argument type", [&] { send<long(int)>(counter, "twice:", 1); }, "q@:i"},
      {"argument count", [&] { send<long()>(counter, "twice:"); }, "q@:"},
      {"object vs scalar", [&] { send<Id(long)>(counter, "echo:", 1L); }, "@@:q"},
      {"void vs value", [&] { send<void()>(counter, "answer"); }, "v@:"},
      {"class method", [&] { send<int()>(counterClass(), "label"); }, "i@:"},
  };
  for (const auto& c : cases) {
    Exception e = raised(c.send);
    EXPECT_EQ(e.name(), "NSInvalidArgumentException") << c.what;
    EXPECT_NE(e.reason().find(c.sentEncoding), std::string::npos) << c.what << ": " << e.reason();
  }
  // Decayed types match: a const& parameter is sent by value alike.
  EXPECT_EQ(send<Id(const Id&)>(counter, "echo:", counter), counter);
}

TEST(RuntimeDispatch, UnknownSelectorThrowsWithTheMethodLabel) {
  Id counter = send<Id()>(counterClass(), "new");
  Exception instance = raised([&] { send<void()>(counter, "noSuchThing"); });
  EXPECT_EQ(instance.name(), "NSInvalidArgumentException");
  EXPECT_NE(instance.reason().find("-[TestCounter noSuchThing]: unrecognized selector sent to instance"),
            std::string::npos)
      << instance.reason();
  Exception klass = raised([&] { send<void()>(counterClass(), "noSuchThing"); });
  EXPECT_NE(klass.reason().find("+[TestCounter noSuchThing]: unrecognized selector sent to class"),
            std::string::npos)
      << klass.reason();
}

TEST(RuntimeDispatch, ReceiverOfAnotherNativeTypeIsRefused) {
  // A method written for Model run on a plain object raises instead of
  // misreading it.
  Class* cls = ClassBuilder("TestForeignReceiver")
                   .instanceMethod("count", [](Model* self, Sel) -> long { return self->count; })
                   .build();
  Id plain = send<Id()>(cls, "new");
  EXPECT_EQ(raised([&] { send<long()>(plain, "count"); }).name(), "NSInvalidArgumentException");

  // And an object cannot be given a class whose instances are another C++ type.
  Id other = make<Object>();
  EXPECT_EQ(raised([&] { objectSetClass(other.get(), Model::runtimeClass()); }).name(),
            "NSInvalidArgumentException");
  EXPECT_EQ(objectGetClass(other.get()), rootClass());
  EXPECT_EQ(raised([&] { makeOf<Object>(Model::runtimeClass()); }).name(), "NSInvalidArgumentException");

  // Native classes allocate their C++ type.
  Id model = send<Id()>(Model::runtimeClass(), "new");
  EXPECT_NE(dynamic_cast<Model*>(model.get()), nullptr);
}

TEST(RuntimeDispatch, TypeEncodingsFollowTheSignature) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  const Case cases[] = {
      {methodTypeEncoding<void, Id>(), "v@:@"},
      {methodTypeEncoding<void, const Id&>(), "v@:@"},
      {methodTypeEncoding<bool, Sel>(), "B@::"},
      {methodTypeEncoding<Class*>(), "#@:"},
      {methodTypeEncoding<void, Id, std::string, UInteger, void*>(), "v@:@@Q^v"},
      {methodTypeEncoding<long, int, double, const char*>(), "q@:id*"},
      {methodTypeEncoding<std::shared_ptr<Model>, Model*>(), "@@:@"},
      {methodTypeEncoding<void, Id*>(), "v@:^@"},
      {methodTypeEncoding<void, std::function<void(bool)>>(), "v@:@?"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  EXPECT_EQ(methodGetTypeEncoding(classGetInstanceMethod(counterClass(), sel("twice:"))), "q@:q");
}

TEST(RuntimeDispatch, ProtocolsAreAdoptedAndDescribed) {
  Protocol* base = ProtocolBuilder("TestBaseProtocol")
                       .adopt("NSObject")
                       .instanceMethod<void(Id)>("required:")
                       .instanceMethod<bool()>("optionalThing", false)
                       .classMethod<void(bool)>("setEnabled:")
                       .build();
  Protocol* derived = ProtocolBuilder("TestDerivedProtocol").adopt(base).build();
  EXPECT_EQ(lookUpProtocol("TestBaseProtocol"), base);
  EXPECT_EQ(ProtocolBuilder("TestBaseProtocol").build(), base);  // defining twice answers the first
  EXPECT_TRUE(derived->conformsTo(base));
  EXPECT_TRUE(derived->conformsTo(lookUpProtocol("NSObject")));
  EXPECT_FALSE(base->conformsTo(derived));

  auto required = base->methodDescription(sel("required:"), true, true);
  ASSERT_TRUE(required);
  EXPECT_EQ(required->types, "v@:@");
  EXPECT_FALSE(base->methodDescription(sel("optionalThing"), true, true));
  EXPECT_TRUE(base->methodDescription(sel("optionalThing"), false, true));
  EXPECT_TRUE(base->methodDescription(sel("setEnabled:"), true, false));
  EXPECT_TRUE(derived->methodDescription(sel("required:"), true, true));  // through the adopted protocol
  EXPECT_EQ(base->methodDescriptions(true, true).size(), 1u);

  Class* adopter = ClassBuilder("TestAdopter").protocol(derived).allowMissingRequiredMethods().build();
  Class* sub = ClassBuilder("TestAdopterSub", adopter).build();
  Id object = send<Id()>(sub, "new");
  EXPECT_TRUE(classConformsToProtocol(adopter, base));
  EXPECT_FALSE(classConformsToProtocol(sub, base));  // own list only
  EXPECT_TRUE(conformsToProtocol(object.get(), base));
  EXPECT_TRUE(send<bool(Protocol*)>(sub, "conformsToProtocol:", base));
  EXPECT_FALSE(conformsToProtocol(send<Id()>(rootClass(), "new").get(), base));
  EXPECT_EQ(classCopyProtocolList(adopter), std::vector<Protocol*>{derived});
}

TEST(RuntimeDispatch, ForwardingTargetTakesUnknownMessages) {
  Id target = send<Id()>(counterClass(), "new");
  Class* cls = ClassBuilder("TestForwarder")
                   .instanceMethod("forwardingTargetForSelector:",
                                   [target](Object*, Sel, Sel s) -> Id { return s == sel("answer") ? target : nullptr; })
                   .build();
  Id forwarder = send<Id()>(cls, "new");
  EXPECT_EQ(send<int()>(forwarder, "answer"), 42);
  EXPECT_FALSE(respondsToSelector(forwarder.get(), sel("answer")));
  EXPECT_EQ(raised([&] { send<int()>(forwarder, "other"); }).name(), "NSInvalidArgumentException");
}

TEST(RuntimeDispatch, PerformSelectorCallsObjectSignatures) {
  Id counter = send<Id()>(counterClass(), "new");
  EXPECT_EQ(send<Id(Sel, Id)>(counter, "performSelector:withObject:", sel("echo:"), counter), counter);
  EXPECT_EQ(send<Id(Sel)>(counter, "performSelector:", sel("touch")), nullptr);
  EXPECT_EQ(send<Id(Sel)>(counter, "performSelector:", sel("self")), counter);
  // Values that are not objects come back boxed.
  Id answer = send<Id(Sel)>(counter, "performSelector:", sel("answer"));
  ASSERT_NE(unbox<int>(answer), nullptr);
  EXPECT_EQ(*unbox<int>(answer), 42);
  EXPECT_EQ(describe(answer.get()), "42");
  EXPECT_EQ(send<Id(Sel, Id)>(counter, "performSelector:withObject:", sel("twice:"), box(21L)).get() != nullptr, true);
  EXPECT_EQ(*unbox<long>(send<Id(Sel, Id)>(counter, "performSelector:withObject:", sel("twice:"), box(21L))), 42);
  EXPECT_EQ(raised([&] { send<Id(Sel, Id)>(counter, "performSelector:withObject:", sel("twice:"), box(21)); }).name(),
            "NSInvalidArgumentException");  // a box of another type
  EXPECT_EQ(raised([&] { send<Id(Sel, Id)>(counter, "performSelector:withObject:", sel("twice:"), Id()); }).name(),
            "NSInvalidArgumentException");
  EXPECT_EQ(raised([&] { send<Id(Sel)>(counter, "performSelector:", sel("missing")); }).name(),
            "NSInvalidArgumentException");
}

TEST(RuntimeDispatch, KeyValueCodingReadsAndWritesObjectProperties) {
  auto model = make<Model>();
  auto name = rt_test::text("n");
  setValueForKey(model.get(), name, "name");
  EXPECT_EQ(model->name, name);
  EXPECT_EQ(valueForKey(model.get(), "name"), name);
  EXPECT_EQ(raised([&] { valueForKey(model.get(), "nope"); }).name(), "NSUnknownKeyException");
  EXPECT_EQ(raised([&] { setValueForKey(model.get(), name, "nope"); }).name(), "NSUnknownKeyException");
  setValueForKey(model.get(), box(7L), "count");
  EXPECT_EQ(model->count, 7);
  EXPECT_EQ(*unbox<long>(valueForKey(model.get(), "count")), 7);
  EXPECT_TRUE(send<bool(Id)>(box(7L), "isEqual:", valueForKey(model.get(), "count")));
  EXPECT_FALSE(send<bool(Id)>(box(7), "isEqual:", valueForKey(model.get(), "count")));
  // A typed object argument of the wrong class is refused.
  Class* typed = ClassBuilder("TestTypedSetter")
                     .instanceMethod("setText:", [](Object*, Sel, const std::shared_ptr<rt_test::Text>&) {})
                     .build();
  EXPECT_EQ(raised([&] { setValueForKey(send<Id()>(typed, "new").get(), model, "text"); }).name(),
            "NSInvalidArgumentException");
}

TEST(RuntimeDispatch, ProxyRootAnswersIsProxy) {
  Class* cls = ClassBuilder("TestProxy", proxyClass()).build();
  Id proxy = send<Id()>(cls, "alloc");
  EXPECT_TRUE(send<bool()>(proxy, "isProxy"));
  EXPECT_FALSE(isKindOfClass(proxy.get(), rootClass()));
  EXPECT_EQ(classOf(proxy.get()), cls);
}

namespace {
int gLazyDefinitions = 0;
Class* lazyClass() {
  static Class* cls = [] {
    ++gLazyDefinitions;
    return ClassBuilder("TestLazilyDefined").build();
  }();
  return cls;
}
PF_REGISTER_CLASS("TestLazilyDefined", &lazyClass);
}  // namespace

TEST(RuntimeDispatch, AnnouncedClassesAreFoundByNameBeforeFirstUse) {
  EXPECT_EQ(gLazyDefinitions, 0);
  Class* cls = lookUpClass("TestLazilyDefined");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls, lazyClass());
  EXPECT_EQ(gLazyDefinitions, 1);
  EXPECT_EQ(ClassBuilder("TestLazySub", "TestLazilyDefined").build()->superclass(), cls);
}
