/*
 * Checks the exchange of system methods with replacement bodies, and the flag that switches those
 * bodies on and off afterwards. A test builds a class, adds bodies under prefixed selectors,
 * adopts the support protocol with a flag and lists of names, and then asks the utility to swizzle
 * the class by name. The first request exchanges the methods and sets the flag; later ones touch
 * the flag alone. The answers tell the state: "system:greet" means untouched or switched off,
 * "sdk:system:greet" means exchanged and on. The last test drives the underlying exchange
 * functions directly.
 */
#include "engine/hooks/LWMethodSwizzleUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/hooks/LWSwapkit.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Runtime.h"

namespace {

using pf::Class;
using pf::Object;
using pf::Sel;
using Names = std::vector<std::string>;

namespace Greeter {
inline constinit const pf::Message<std::string()> greet{"greet"};
inline constinit const pf::Message<std::string()> wave{"wave"};
inline constinit const pf::Message<std::string()> bow{"bow"};
inline constinit const pf::ClassMessage<std::string()> kind{"kind"};
}  // namespace Greeter

Class* util() { return LWMethodSwizzleUtil::runtimeClass(); }

// A "system" class whose methods answer "system:<name>", and a replacement
// category on it (or on a subclass) whose bodies prefix "sdk:" while the flag
// is on. Each test makes its own classes, since exchanges last for the process.
struct Category {
  // The replacement bodies read this on every call, so switching it takes effect at once without
  // touching the method tables. They hold a reference to the category, which is why the tests
  // declare it static.
  std::atomic<bool> flag{false};
  Class* cls = nullptr;
};

Class* makeSystemClass(const std::string& name) {
  // The names must be new to the process: the utility looks classes up by name, and an earlier
  // exchange on the same class would change the starting state.
  return pf::ClassBuilder(name)
      .method(Greeter::greet, [](Object*, Sel) -> std::string { return "system:greet"; })
      .method(Greeter::wave, [](Object*, Sel) -> std::string { return "system:wave"; })
      .method(Greeter::bow, [](Object*, Sel) -> std::string { return "system:bow"; })
      .method(Greeter::kind, [](Class*, Sel) -> std::string { return "system:kind"; })
      .build();
}

// Works for instance and class messages alike, since the kind K travels with the message into the
// prefixed copy.
template <class Sig, pf::MessageKind K>
void addReplacement(Class* cls, Category& category, const pf::Message<Sig, K>& message) {
  static_assert(std::is_same_v<Sig, std::string()>);
  auto original = pf::prefixed(message, LWReplacementPrefix);
  // The body is added under the prefixed selector, such as lw_original_greet. The exchange then
  // puts it behind greet and moves the system's body behind the prefixed name.
  pf::addMethod(cls, original, [&category, original](Object* self, Sel) -> std::string {
    // After the exchange this send reaches the system's body. Before it, the prefixed selector
    // still leads to this same body, so nothing may send it that early.
    std::string system = original(self);
    return category.flag ? "sdk:" + system : system;
  });
}

std::string greetOf(Class* cls) { return Greeter::greet(pf::classCreateInstance(cls)); }

TEST(LWMethodSwizzleUtil, ExchangesOnceThenOnlySwitchesTheFlag) {
  static Category category;
  Class* cls = makeSystemClass("SwzOnce");
  addReplacement(cls, category, Greeter::greet);
  lwAdoptSwizzlingSupport(cls, category.flag, {"greet"});
  // Adopting the support registers the flag and the names but exchanges nothing yet.
  EXPECT_EQ(greetOf(cls), "system:greet");

  pf::SystemLogCapture log;
  // A name that no class answers to is passed over, and the known class in the same list is still
  // handled.
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzOnce", "NoSuchClassAnywhere"});
  EXPECT_EQ(greetOf(cls), "sdk:system:greet");
  EXPECT_EQ(log.count("Swizzling greet with lw_original_greet"), 1u);

  // A second exchange would swap the pair back.
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzOnce"});
  EXPECT_EQ(greetOf(cls), "sdk:system:greet");

  // Off: the body hands the call to the system's implementation unchanged.
  lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(util(), std::nullopt);
  EXPECT_FALSE(category.flag);
  EXPECT_EQ(greetOf(cls), "system:greet");

  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzOnce"});
  EXPECT_EQ(greetOf(cls), "sdk:system:greet");
  lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(util(), Names{"SwzOnce", "NoSuchClassAnywhere"});
  EXPECT_EQ(greetOf(cls), "system:greet");
  EXPECT_EQ(log.count("Swizzling greet with"), 1u);  // only the first call exchanged
}

TEST(LWMethodSwizzleUtil, ClassMethodsAreExchangedOnTheMetaclass) {
  static Category category;
  Class* cls = makeSystemClass("SwzClassSide");
  addReplacement(cls, category, Greeter::kind);
  lwAdoptSwizzlingSupport(cls, category.flag, {}, {"kind"});
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzClassSide"});
  // The replacement for kind runs on the class side, while greet, which is not in either list,
  // keeps its system answer.
  EXPECT_EQ(Greeter::kind(cls), "sdk:system:kind");
  EXPECT_EQ(greetOf(cls), "system:greet");
}

TEST(LWMethodSwizzleUtil, AnInheritedMethodChangesOnlyTheSubclass) {
  static Category category;
  Class* base = makeSystemClass("SwzBase");
  // The subclass defines no greet of its own. Exchanging the inherited method in place would
  // change the base class too, so the subclass has to get its own entry first.
  Class* sub = pf::ClassBuilder("SwzSub", base).build();
  addReplacement(sub, category, Greeter::greet);
  lwAdoptSwizzlingSupport(sub, category.flag, {"greet"});
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzSub"});
  EXPECT_EQ(greetOf(sub), "sdk:system:greet");
  EXPECT_EQ(greetOf(base), "system:greet");
}

TEST(LWMethodSwizzleUtil, AFailedExchangeIsLoggedOnceAndEndsTheList) {
  static Category category;
  Class* cls = makeSystemClass("SwzPartial");
  addReplacement(cls, category, Greeter::greet);
  addReplacement(cls, category, Greeter::wave);
  // "bow" has no replacement body, so "kind" after it is never reached.
  addReplacement(cls, category, Greeter::kind);
  // The order matters: wave and greet come before the failing bow and are exchanged, while kind
  // comes after it and is left alone although it has a replacement.
  lwAdoptSwizzlingSupport(cls, category.flag, {"wave", "greet", "bow", "kind"});

  pf::SystemLogCapture log;
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzPartial"});
  auto object = pf::classCreateInstance(cls);
  EXPECT_EQ(Greeter::wave(object), "sdk:system:wave");
  EXPECT_EQ(Greeter::greet(object), "sdk:system:greet");
  EXPECT_EQ(Greeter::bow(object), "system:bow");
  EXPECT_TRUE(category.flag);  // the class still gets its flag
  // One line for the whole list, because the first failure ends the work on this class.
  EXPECT_EQ(log.count("Caught"), 1u);
  EXPECT_TRUE(log.contains(
      "[Lanternway:Error] +[LWMethodSwizzleUtil swizzleSelectors:addingPrefix:inClass:]: Caught HookException: "
      "+[NSObject(QVLWSwapkit) qvlwsk_privateSwizzleMethod:withMethod:error:]: alternate method lw_original_bow "
      "not found for class SwzPartial"));
  EXPECT_FALSE(log.contains("Swizzling kind"));
}

TEST(LWMethodSwizzleUtil, SelectorListComesBackWithTheNamesDone) {
  Class* cls = makeSystemClass("SwzList");
  static Category category;
  addReplacement(cls, category, Greeter::greet);
  // The list is both input and output. Only greet has a replacement body, so wave fails and is
  // missing from the names handed back.
  Names names{"greet", "wave"};
  lw::msg::LWMethodSwizzleUtil::swizzleSelectorsAddingPrefix(util(), &names, LWReplacementPrefix, cls);
  EXPECT_EQ(names, Names{"greet"});
  // A null reference or an empty list does nothing.
  lw::msg::LWMethodSwizzleUtil::swizzleSelectorsAddingPrefix(util(), nullptr, LWReplacementPrefix, cls);
  Names none;
  lw::msg::LWMethodSwizzleUtil::swizzleSelectorsAddingPrefix(util(), &none, LWReplacementPrefix, cls);
  EXPECT_TRUE(none.empty());
}

TEST(LWMethodSwizzleUtil, ACategoryWithoutListsGetsItsFlag) {
  static Category category;
  Class* cls = makeSystemClass("SwzEmpty");
  // With no names there is nothing to exchange, yet the class still adopts the protocol and has
  // its flag set by the swizzle call.
  lwAdoptSwizzlingSupport(cls, category.flag, {});
  lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzEmpty"});
  EXPECT_TRUE(category.flag);
  EXPECT_TRUE(pf::conformsToProtocol(cls, lwMethodSwizzlingSupportProtocol()));
}

// The engine lists system classes whose replacement categories may not be
// part of the library; such a class is skipped, never sent a flag it lacks.
TEST(LWMethodSwizzleUtil, AListedClassWithoutACategoryIsSkippedQuietly) {
  static Category category;
  // This class exists but never adopts the support, unlike SwzUnknown, which does not exist at
  // all. Neither may stop SwzBeside, listed between them, from getting its flag.
  makeSystemClass("SwzBare");
  Class* withCategory = makeSystemClass("SwzBeside");
  lwAdoptSwizzlingSupport(withCategory, category.flag, {});
  EXPECT_NO_THROW(lw::msg::LWMethodSwizzleUtil::swizzleClasses(util(), {"SwzBare", "SwzBeside", "SwzUnknown"}));
  EXPECT_TRUE(category.flag);
  EXPECT_NO_THROW(lw::msg::LWMethodSwizzleUtil::disableSwizzlingForClasses(util(), std::nullopt));
  EXPECT_FALSE(category.flag);
}

TEST(LWSwapkit, MissingMethodsAnswerTheErrorOrRaiseHookException) {
  Class* cls = makeSystemClass("SwzErrors");
  std::optional<pf::Error> error;
  // The variant with an error pointer reports a missing method through its result and the error,
  // and leaves the methods as they were.
  EXPECT_FALSE(lw::msg::NSObject_QVLWSwapkit::privateSwizzleMethod(cls, pf::sel("absent"), pf::sel("greet"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error->code(), -1);
  EXPECT_EQ(error->localizedDescription(),
            "+[NSObject(QVLWSwapkit) qvlwsk_privateSwizzleMethod:withMethod:error:]: original method absent not "
            "found for class SwzErrors");
  EXPECT_EQ(greetOf(cls), "system:greet");
  try {
    // The variant without an error pointer raises instead, with the same kind of text as the
    // reason.
    lwSwizzleMethod(cls, pf::sel("greet"), pf::sel("absent"));
    FAIL() << "no exception";
  } catch (const pf::Exception& e) {
    EXPECT_STREQ(e.name().c_str(), "HookException");
    EXPECT_NE(e.reason().find("alternate method absent not found for class SwzErrors"), std::string::npos);
  }
  // greet is an instance method, so looking for it on the class side fails even though kind is
  // there.
  EXPECT_THROW(lwSwizzleClassMethod(cls, pf::sel("greet"), pf::sel("kind")), pf::Exception);
  // Both present: exchanged, and a second exchange swaps them back.
  lwSwizzleMethod(cls, pf::sel("greet"), pf::sel("wave"));
  // The bodies have changed places, so greet now gives the answer of wave.
  EXPECT_EQ(greetOf(cls), "system:wave");
}

}  // namespace
