/*
 * Exercises message sending from class definition to method cache layout. Tests define small
 * classes with ClassBuilder or borrow the native Model, send typed messages to them, and compare
 * the answers or the exception that raised hands back. Most failure cases expect
 * NSInvalidArgumentException, and some also check the reason text. Classes and protocols are
 * registered by name for the whole process, so names are kept distinct, and a class used by
 * several tests is built once and shared.
 */
#include <gtest/gtest.h>


#include "TestClasses.h"
#include "platform/runtime/Runtime.h"

using namespace pf;
using rt_test::Model;
namespace TestModel = rt_test::msg::TestModel;
namespace object = msg::NSObject;
using rt_test::raised;

namespace {

namespace counting {
// Each constant pairs a selector with a C++ signature and serves both to define the method and to
// send it, so these sends match by construction. Mismatches are made on purpose elsewhere with
// Message::named.
inline constinit const Message<int()> answer{"answer"};
inline constinit const Message<long(long)> twice{"twice:"};
inline constinit const Message<Id(const Id&)> echo{"echo:"};
inline constinit const Message<void()> touch{"touch"};
inline constinit const ClassMessage<std::string()> label{"label"};
}  // namespace counting

// Messages that no class implements.
namespace nobody {
inline constinit const Message<void()> noSuchThing{"noSuchThing"};
// Same selector text as the instance message above; only the receiving side differs, which the
// error label must show as + instead of -.
inline constinit const ClassMessage<void()> noSuchClassThing{"noSuchThing"};
inline constinit const Message<int()> other{"other"};
inline constinit const Message<Id()> anything{"anything"};
inline constinit const Message<double(long)> x{"x:"};
}  // namespace nobody

// The static local builds the class on first use and hands the same pointer to every later caller,
// so the tests can run in any order without defining TestCounter twice. label reads its self
// argument, which shows that a class method receives the class itself.
Class* counterClass() {
  static Class* cls =
      ClassBuilder("TestCounter")
          .method(counting::answer, [](Object*, Sel) -> int { return 42; })
          .method(counting::twice, [](Object*, Sel, long v) -> long { return 2 * v; })
          .method(counting::echo, [](Object*, Sel, const Id& v) -> Id { return v; })
          .method(counting::touch, [](Object*, Sel) {})
          .method(counting::label, [](Class* self, Sel) -> std::string { return "cls " + self->name(); })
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
  // A class is itself an object, and its isa is the metaclass that holds its class methods.
  EXPECT_EQ(getMetaClass("TestCounter"), cls->isa());
  EXPECT_TRUE(cls->isa()->isMetaClass());

  Id counter = object::new_(cls);
  ASSERT_TRUE(counter);
  EXPECT_EQ(objectGetClass(counter.get()), cls);
  EXPECT_EQ(counting::answer(counter), 42);
  EXPECT_EQ(counting::answer.sel(), sel("answer"));
  // Const receivers, both raw and shared, must be accepted as well.
  const Object* constant = counter.get();
  EXPECT_EQ(counting::answer(constant), 42);
  EXPECT_EQ(counting::answer(std::shared_ptr<const Object>(counter)), 42);
  EXPECT_EQ(counting::twice(counter, 21), 42);
  EXPECT_EQ(counting::echo(counter, counter), counter);
  EXPECT_EQ(counting::label(cls), "cls TestCounter");
  EXPECT_EQ(object::meta::class_(cls), cls);
  EXPECT_EQ(classOf(counter.get()), cls);

  EXPECT_TRUE(respondsToSelector(counter.get(), counting::answer));
  // label lives on the metaclass, so an instance does not respond to it while the class does.
  // instancesRespondToSelector, though sent to the class, answers for the instance side.
  EXPECT_FALSE(respondsToSelector(counter.get(), counting::label));
  EXPECT_TRUE(respondsToSelector(cls, counting::label));
  EXPECT_TRUE(object::instancesRespondToSelector(cls, counting::answer.sel()));
  EXPECT_FALSE(object::instancesRespondToSelector(cls, counting::label.sel()));
  EXPECT_TRUE(isKindOfClass(counter.get(), rootClass()));
  EXPECT_TRUE(object::isMemberOfClass(counter, cls));
  EXPECT_FALSE(object::isMemberOfClass(counter, rootClass()));
  EXPECT_TRUE(object::isSubclassOfClass(cls, rootClass()));
  EXPECT_FALSE(object::isProxy(counter));

  const std::string description = describe(counter.get());
  EXPECT_TRUE(description.starts_with("<TestCounter: 0x") && description.ends_with(">")) << description;
  // The prefix "<TestCounter: 0x" is 16 characters long, so the search starts at the first hex
  // digit. The first character that is not a hex digit must be the closing bracket, at size() - 1.
  EXPECT_EQ(description.find_first_not_of("0123456789abcdef", 16), description.size() - 1) << description;
  EXPECT_EQ(describe(cls), "TestCounter");
  EXPECT_EQ(object::isEqual(counter, counter), true);
  EXPECT_EQ(object::hash(counter), reinterpret_cast<UInteger>(counter.get()));
}

// A null receiver yields the zero value of the result type without looking up a method: 0, false,
// a null Id, an empty string or 0.0. That holds even for selectors no class implements, and for a
// null shared handle as well as a raw pointer.
TEST(RuntimeDispatch, MessageToNilAnswersZero) {
  Object* nil = nullptr;
  EXPECT_EQ(counting::answer(nil), 0);
  EXPECT_EQ(object::respondsToSelector(nil, nobody::x.sel()), false);
  EXPECT_EQ(nobody::anything(Id()), nullptr);
  EXPECT_EQ(object::description(nil), "");
  EXPECT_EQ(nobody::x(nil, 3), 0.0);
  EXPECT_NO_THROW(TestModel::setName(nil, Id()));
}

// A message sent by name with another signature than the method's: found
// at the send.
TEST(RuntimeDispatch, SendWithTheWrongSignatureThrows) {
  Id counter = object::new_(counterClass());
  struct Case {
    const char* what;
    std::function<void()> send;
    const char* sentEncoding;
  };
  // The expected text is the encoding of the signature used by the sender, not the method's own.
  // It reads result, receiver, selector, then arguments: sending twice: as long(int) gives "q@:i",
  // where the method itself is "q@:q".
  const Case cases[] = {
      {"result type", [&] { Message<long()>::named("answer")(counter); }, "q@:"},
      {"argument type", [&] { Message<long(int)>::named("twice:")(counter, 1); }, "q@:i"},
      {"argument count", [&] { Message<long()>::named("twice:")(counter); }, "q@:"},
      {"object vs scalar", [&] { Message<Id(long)>::named("echo:")(counter, 1L); }, "@@:q"},
      {"void vs value", [&] { Message<void()>::named("answer")(counter); }, "v@:"},
      {"class method", [&] { Message<int()>::named("label")(counterClass()); }, "i@:"},
  };
  for (const auto& c : cases) {
    // raised runs the callable and returns the exception it threw, so the checks below can look at
    // both name and reason.
    Exception e = raised(c.send);
    EXPECT_EQ(e.name(), "NSInvalidArgumentException") << c.what;
    EXPECT_NE(e.reason().find(c.sentEncoding), std::string::npos) << c.what << ": " << e.reason();
  }
  // Decayed types match: a const& parameter is sent by value alike.
  EXPECT_EQ(Message<Id(Id)>::named("echo:")(counter, counter), counter);
}

// The reason must name the class and selector, with - for an instance and + for a class, because
// the same selector can exist on both sides.
TEST(RuntimeDispatch, UnknownSelectorThrowsWithTheMethodLabel) {
  Id counter = object::new_(counterClass());
  Exception instance = raised([&] { nobody::noSuchThing(counter); });
  EXPECT_EQ(instance.name(), "NSInvalidArgumentException");
  EXPECT_NE(instance.reason().find("-[TestCounter noSuchThing]: unrecognized selector sent to instance"),
            std::string::npos)
      << instance.reason();
  Exception klass = raised([&] { nobody::noSuchClassThing(counterClass()); });
  EXPECT_NE(klass.reason().find("+[TestCounter noSuchThing]: unrecognized selector sent to class"), std::string::npos)
      << klass.reason();
}

TEST(RuntimeDispatch, ReceiverOfAnotherNativeTypeIsRefused) {
  // A method written for Model run on a plain object raises instead of
  // misreading it.
  Class* cls = ClassBuilder("TestForeignReceiver")
                   .method(TestModel::count, [](Model* self, Sel) -> long { return self->count; })
                   .build();
  // The class descends from the plain root, so new_ makes an object that is not a Model, although
  // the method's body expects a Model* as self. The check has to come before the body runs, since
  // reading count there would touch memory the object does not have.
  Id plain = object::new_(cls);
  EXPECT_EQ(raised([&] { TestModel::count(plain); }).name(), "NSInvalidArgumentException");

  // And an object cannot be given a class whose instances are another C++ type.
  Id other = make<Object>();
  EXPECT_EQ(raised([&] { objectSetClass(other.get(), Model::runtimeClass()); }).name(), "NSInvalidArgumentException");
  // The refused change must leave the object's class as it was.
  EXPECT_EQ(objectGetClass(other.get()), rootClass());
  EXPECT_EQ(raised([&] { makeOf<Object>(Model::runtimeClass()); }).name(), "NSInvalidArgumentException");

  // Native classes allocate their C++ type.
  Id native = object::new_(Model::runtimeClass());
  // new_ goes through the runtime class, yet the result must be a real Model and not a bare
  // Object.
  EXPECT_NE(dynamic_cast<Model*>(native.get()), nullptr);
}

// methodTypeEncoding takes the result type first, then the arguments; the receiver and selector
// are always inserted as "@:" after the result. So <void, Id, std::string, UInteger, void*> gives
// v, then @:, then @ for the Id, @ for the string, Q and ^v.
TEST(RuntimeDispatch, TypeEncodingsFollowTheSignature) {
  struct Case {
    std::string actual;
    const char* expected;
  };
  // Const references encode like plain values, and std::string, shared pointers and pointers to
  // object classes all encode as @. A pointer to an Id is different: it becomes ^@.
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
  // The encoding stored with a built method must agree with the one computed from its signature.
  EXPECT_EQ(methodGetTypeEncoding(methodFor(counterClass(), counting::twice)), "q@:q");
}

namespace baseProtocol {
inline constinit const Message<void(const Id&)> required{"required:"};
inline constinit const Message<bool()> optionalThing{"optionalThing"};
inline constinit const ClassMessage<void(bool)> setEnabled{"setEnabled:"};
}  // namespace baseProtocol

// Covers both halves of protocols: looking up the methods they describe, directly or through an
// adopted protocol, and asking whether a class or instance conforms.
TEST(RuntimeDispatch, ProtocolsAreAdoptedAndDescribed) {
  Protocol* base = ProtocolBuilder("TestBaseProtocol")
                       .adopt("NSObject")
                       .method(baseProtocol::required)
                       .method(baseProtocol::optionalThing, false)
                       .method(baseProtocol::setEnabled)
                       .build();
  Protocol* derived = ProtocolBuilder("TestDerivedProtocol").adopt(base).build();
  EXPECT_EQ(lookUpProtocol("TestBaseProtocol"), base);
  EXPECT_EQ(ProtocolBuilder("TestBaseProtocol").build(), base);  // defining twice answers the first
  EXPECT_TRUE(derived->conformsTo(base));
  EXPECT_TRUE(derived->conformsTo(lookUpProtocol("NSObject")));
  EXPECT_FALSE(base->conformsTo(derived));

  // The two flags select required or optional, then instance or class methods. A description is
  // found only if both match, so optionalThing is missing when asked for as required, and
  // setEnabled when asked for as an instance method.
  auto required = base->methodDescription(sel("required:"), true, true);
  ASSERT_TRUE(required);
  EXPECT_EQ(required->types, "v@:@");
  EXPECT_FALSE(base->methodDescription(baseProtocol::optionalThing.sel(), true, true));
  EXPECT_TRUE(base->methodDescription(baseProtocol::optionalThing.sel(), false, true));
  EXPECT_TRUE(base->methodDescription(baseProtocol::setEnabled.sel(), true, false));
  EXPECT_FALSE(base->methodDescription(baseProtocol::setEnabled.sel(), true, true));  // a class method
  EXPECT_TRUE(derived->methodDescription(baseProtocol::required.sel(), true, true));  // through the adopted protocol
  // Only required: passes both filters; optionalThing is optional and setEnabled: is a class
  // method.
  EXPECT_EQ(base->methodDescriptions(true, true).size(), 1u);

  // The adopter implements none of the protocol's required methods, so the builder has to be told
  // to allow that.
  Class* adopter = ClassBuilder("TestAdopter").protocol(derived).allowMissingRequiredMethods().build();
  Class* sub = ClassBuilder("TestAdopterSub", adopter).build();
  Id adopting = object::new_(sub);
  EXPECT_TRUE(classConformsToProtocol(adopter, base));
  EXPECT_FALSE(classConformsToProtocol(sub, base));  // own list only
  // Asking the object, or sending conformsToProtocol to the class, also takes in superclasses,
  // unlike classConformsToProtocol above.
  EXPECT_TRUE(conformsToProtocol(adopting.get(), base));
  EXPECT_TRUE(object::meta::conformsToProtocol(sub, base));
  EXPECT_FALSE(conformsToProtocol(object::new_(rootClass()).get(), base));
  // Lists only what was adopted directly; base is reached through derived and does not appear.
  EXPECT_EQ(classCopyProtocolList(adopter), std::vector<Protocol*>{derived});
}

TEST(RuntimeDispatch, ForwardingTargetTakesUnknownMessages) {
  Id target = object::new_(counterClass());
  Class* cls =
      ClassBuilder("TestForwarder")
          .method(object::forwardingTargetForSelector,
                  [target](Object*, Sel, Sel s) -> Id { return s == counting::answer.sel() ? target : nullptr; })
          .build();
  Id forwarder = object::new_(cls);
  EXPECT_EQ(counting::answer(forwarder), 42);
  // Forwarding does not count as responding: the answer depends on the methods the class really
  // has.
  EXPECT_FALSE(respondsToSelector(forwarder.get(), counting::answer));
  EXPECT_EQ(raised([&] { nobody::other(forwarder); }).name(), "NSInvalidArgumentException");
}

// performSelector has an untyped interface, so arguments and results travel as Id. Objects pass
// straight through, a void method answers null, and scalars are boxed on the way out and unboxed
// on the way in.
TEST(RuntimeDispatch, PerformSelectorCallsObjectSignatures) {
  Id counter = object::new_(counterClass());
  EXPECT_EQ(object::performSelectorWithObject(counter, counting::echo.sel(), counter), counter);
  EXPECT_EQ(object::performSelector(counter, counting::touch.sel()), nullptr);
  EXPECT_EQ(object::performSelector(counter, object::self.sel()), counter);
  // Values that are not objects come back boxed.
  Id answer = object::performSelector(counter, counting::answer.sel());
  ASSERT_NE(unbox<int>(answer), nullptr);
  EXPECT_EQ(*unbox<int>(answer), 42);
  EXPECT_EQ(describe(answer.get()), "42");
  const Sel twice = counting::twice.sel();
  EXPECT_EQ(object::performSelectorWithObject(counter, twice, box(21L)).get() != nullptr, true);
  // The boxed long 21 is unboxed for twice:, and its result 42 comes back in a new box of the same
  // type.
  EXPECT_EQ(*unbox<long>(object::performSelectorWithObject(counter, twice, box(21L))), 42);
  // Boxes are matched by exact type: box(21) holds an int and is not widened to the long that
  // twice: takes. A null argument is refused as well, since it holds no long.
  EXPECT_EQ(raised([&] { object::performSelectorWithObject(counter, twice, box(21)); }).name(),
            "NSInvalidArgumentException");  // a box of another type
  EXPECT_EQ(raised([&] { object::performSelectorWithObject(counter, twice, Id()); }).name(),
            "NSInvalidArgumentException");
  EXPECT_EQ(raised([&] { object::performSelector(counter, sel("missing")); }).name(), "NSInvalidArgumentException");
}

// A key is turned into messages: "name" is read with name and written with setName:. Scalars cross
// in boxes of the property's exact type, and a key with no matching method raises
// NSUnknownKeyException instead of being ignored.
TEST(RuntimeDispatch, KeyValueCodingReadsAndWritesObjectProperties) {
  auto model = make<Model>();
  auto name = rt_test::text("n");
  setValueForKey(model.get(), name, "name");
  EXPECT_EQ(model->name, name);
  EXPECT_EQ(valueForKey(model.get(), "name"), name);
  EXPECT_EQ(raised([&] { valueForKey(model.get(), "nope"); }).name(), "NSUnknownKeyException");
  EXPECT_EQ(raised([&] { setValueForKey(model.get(), name, "nope"); }).name(), "NSUnknownKeyException");
  // count is a long, hence 7L; the value is unboxed on the way in and boxed again when read back.
  setValueForKey(model.get(), box(7L), "count");
  EXPECT_EQ(model->count, 7);
  EXPECT_EQ(*unbox<long>(valueForKey(model.get(), "count")), 7);
  EXPECT_TRUE(object::isEqual(box(7L), valueForKey(model.get(), "count")));
  // Equality of boxes takes the type into account, so an int 7 differs from a long 7.
  EXPECT_FALSE(object::isEqual(box(7), valueForKey(model.get(), "count")));
  // A typed object argument of the wrong class is refused.
  static constinit const Message<void(const std::shared_ptr<rt_test::Text>&)> setText{"setText:"};
  Class* typed = ClassBuilder("TestTypedSetter")
                     .method(setText, [](Object*, Sel, const std::shared_ptr<rt_test::Text>&) {})
                     .build();
  // The key "text" leads to setText:, which takes a Text. model is an object but not a Text, so
  // the call must be refused before the setter's body runs.
  EXPECT_EQ(raised([&] { setValueForKey(object::new_(typed).get(), model, "text"); }).name(),
            "NSInvalidArgumentException");
}

// proxyClass() is a second root that does not descend from the ordinary one, so a proxy is no kind
// of rootClass() yet still answers isProxy.
TEST(RuntimeDispatch, ProxyRootAnswersIsProxy) {
  Class* cls = ClassBuilder("TestProxy", proxyClass()).build();
  Id proxy = object::alloc(cls);
  EXPECT_TRUE(object::isProxy(proxy));
  EXPECT_FALSE(isKindOfClass(proxy.get(), rootClass()));
  EXPECT_EQ(classOf(proxy.get()), cls);
}

namespace {
// Counts how often the class is really defined, so the test can tell announcing from defining.
int gLazyDefinitions = 0;
Class* lazyClass() {
  // The static initializer runs once, so the lookup by name and direct calls share one class and
  // the count stops at 1.
  static Class* cls = [] {
    ++gLazyDefinitions;
    return ClassBuilder("TestLazilyDefined").build();
  }();
  return cls;
}
// Announces only the name and the function that defines the class. Nothing is built until someone
// looks the name up.
PF_REGISTER_CLASS("TestLazilyDefined", &lazyClass);
}  // namespace

// The first check holds only if nothing earlier in the process has called lazyClass or looked the
// name up. The lookup then triggers the definition, and the direct call afterwards must answer the
// same class without defining it again.
TEST(RuntimeDispatch, AnnouncedClassesAreFoundByNameBeforeFirstUse) {
  EXPECT_EQ(gLazyDefinitions, 0);
  Class* cls = lookUpClass("TestLazilyDefined");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls, lazyClass());
  EXPECT_EQ(gLazyDefinitions, 1);
  // A superclass can also be given by name, which resolves through the same lookup.
  EXPECT_EQ(ClassBuilder("TestLazySub", "TestLazilyDefined").build()->superclass(), cls);
}

// Address-space randomisation moves the heap by whole pages: a selector's
// home slot in a cache of up to 256 slots must come from its offset within
// its page alone, or the same program lays out (and collides in) its method
// caches differently from one run to the next.
TEST(RuntimeDispatch, AHomeSlotDependsOnlyOnTheOffsetWithinAPage) {
  constexpr std::uintptr_t kPage = 4096;
  for (std::uintptr_t offset : {0x10u, 0x40u, 0x7f0u, 0xff0u}) {
    // Forms a selector pointer from a page number and an offset. No selector exists there; only
    // the pointer's value matters to the hash. Page 0x55550000 with offset 0x40 gives
    // 0x55550000040.
    const auto at = [&](std::uintptr_t page) { return reinterpret_cast<Sel>(page * kPage + offset); };
    // A mask is the slot count minus one, so these stand for caches of 8, 64 and 256 slots. 256 is
    // the largest size for which the slot has to be independent of the page.
    for (std::size_t mask : {7u, 63u, 255u}) {
      // The slot on the first page is the reference. The same offset on the other pages must land
      // in the same slot, even though the full hashes may differ in bits above the mask.
      const std::size_t home = detail::selectorHash(at(0x5555'0000)) & mask;
      for (std::uintptr_t page : {0x5555'0001u, 0x5555'1234u, 0x7fff'ffffu})
        EXPECT_EQ(home, detail::selectorHash(at(page)) & mask) << "offset " << offset << ", page " << page;
    }
  }
}
