/*
 * Checks how decorator classes are laid over a live object, stacked, and taken off again.
 * Decorating switches the object to a shadow class named after the decorator and the class below
 * it, while the object's identity and the class it reports stay the same. Calls to greet run from
 * the topmost layer down through callOriginal, so the nesting of the answer shows which layers are
 * in place and in what order. The classes and call counters are shared by the tests and last for
 * the process, while each test makes its own objects.
 */
#include "engine/hooks/LWDecorator.h"

#include <gtest/gtest.h>

#include "HookTestClasses.h"
#include "engine/hooks/LWObservationTracking.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/Runtime.h"

namespace {

using hooks_test::Model;
using hooks_test::Recorder;
namespace deco = lw::msg::LWDecorator;
namespace root = pf::msg::NSObject;
namespace HookModel = hooks_test::msg::HookModel;

namespace Target {
inline constinit const pf::Message<std::string()> greet{"greet"};
inline constinit const pf::Message<std::string()> shout{"shout"};
}  // namespace Target

// Its address serves as an observation context; the value plays no part.
int gContext = 0;

// Targets: HookModel subclasses, one with greet and a dynamic answer to
// respondsToSelector:, one without.
pf::Class* greeterClass() {
  // Built on first use and kept in a static, so the tests sharing this class register the name
  // DecoGreeter once.
  static pf::Class* cls = pf::ClassBuilder("DecoGreeter", Model::runtimeClass())
                              .method(Target::greet, [](pf::Object*, pf::Sel) -> std::string { return "own"; })
                              .method(root::respondsToSelector,
                                      [](pf::Object* self, pf::Sel, pf::Sel s) {
                                        // sendSuper starts at the model class, the parent of
                                        // DecoGreeter, so other selectors get the inherited answer
                                        // instead of coming back to this body.
                                        return pf::selName(s) == "dynamicAnswer" ||
                                               root::respondsToSelector.sendSuper(Model::runtimeClass(), self, s);
                                      })
                              .build();
  return cls;
}
pf::Class* plainClass() {
  static pf::Class* cls = pf::ClassBuilder("DecoPlain", Model::runtimeClass()).build();
  return cls;
}

// A decorator wrapping greet as "<NAME>(...)" around the object's own answer
// ("none" without one); each counts its calls.
pf::Class* testDecorator(const std::string& name, int* calls) {
  // The name also becomes the prefix of the shadow class, so DecoA over DecoGreeter gives
  // DecoA_DecoGreeter. The counter is captured as a pointer and must live as long as the class,
  // which is why the callers pass globals.
  return LWDecoratorClassBuilder(name)
      .method(Target::greet,
              [name, calls](const LWDecoratorLayer& layer, pf::Object* self) -> std::string {
                ++*calls;
                // callOriginal gives an empty optional when nothing below the layer has greet, so
                // DecoA over DecoPlain answers "DecoA(none)".
                return name + "(" + layer.callOriginal(self, Target::greet).value_or("none") + ")";
              })
      .build();
}
int gCallsA = 0, gCallsB = 0;
pf::Class* decoratorA() {
  static pf::Class* cls = testDecorator("DecoA", &gCallsA);
  return cls;
}
pf::Class* decoratorB() {
  static pf::Class* cls = testDecorator("DecoB", &gCallsB);
  return cls;
}
pf::Class* decoratorNeverUsed() {
  // No test decorates an object with this class, so restoring it takes the path where the layer is
  // not found.
  static pf::Class* cls = LWDecoratorClassBuilder("DecoUnused").build();
  return cls;
}

pf::Id decorate(pf::Class* decorator, const pf::Id& object) { return deco::decorateObject(decorator, object); }
pf::Id restore(pf::Class* decorator, const pf::Id& object) { return deco::restoreObject(decorator, object); }

TEST(LWDecorator, ShadowClassKeepsIdentityClassAndAnswers) {
  pf::Id first = pf::classCreateInstance(greeterClass());
  pf::Id second = pf::classCreateInstance(greeterClass());
  // Started before the first decoration, so the empty log expected below covers the two first
  // decorations as well as the repeated one.
  pf::SystemLogCapture log;
  EXPECT_EQ(decorate(decoratorA(), first), first);
  EXPECT_EQ(decorate(decoratorA(), second), second);
  EXPECT_EQ(pf::objectGetClassName(first.get()), "DecoA_DecoGreeter");
  // Both objects have the same class of their own, so they share one shadow class instead of
  // getting one per object.
  EXPECT_EQ(pf::objectGetClass(first.get()), pf::objectGetClass(second.get()));
  EXPECT_EQ(root::class_(first), greeterClass());
  // Sent to the shadow class itself, not to an instance: the class side has to hide the shadow as
  // well.
  EXPECT_EQ(root::meta::class_(pf::objectGetClass(first.get())), greeterClass());
  EXPECT_EQ(root::superclass(first), Model::runtimeClass());
  EXPECT_EQ(deco::decoratorClass(first), decoratorA());
  EXPECT_EQ(deco::decoratorOriginalClass(first), greeterClass());

  EXPECT_EQ(Target::greet(first), "DecoA(own)");
  // The object's own dynamic answers survive; the decorator's methods are answered.
  EXPECT_TRUE(root::respondsToSelector(first, pf::sel("dynamicAnswer")));
  EXPECT_TRUE(root::respondsToSelector(first, deco::lw_respondsToSelector.sel()));
  EXPECT_FALSE(root::respondsToSelector(first, nullptr));
  EXPECT_TRUE(deco::lw_respondsToSelector(first, Target::greet.sel()));
  EXPECT_FALSE(deco::lw_respondsToSelector(first, pf::sel("dynamicAnswer")));  // not the layer's method

  // Twice with one decorator: nothing changes and nothing is written.
  decorate(decoratorA(), first);
  EXPECT_EQ(Target::greet(first), "DecoA(own)");
  EXPECT_TRUE(log.lines().empty());

  // nil, proxies and undecorated objects pass through.
  EXPECT_EQ(decorate(decoratorA(), nullptr), nullptr);
  pf::Id plain = pf::classCreateInstance(plainClass());
  EXPECT_EQ(restore(decoratorA(), plain), plain);
  EXPECT_EQ(pf::objectGetClass(plain.get()), plainClass());
}

TEST(LWDecorator, WithoutTheObjectsMethodTheDecoratorDecides) {
  pf::Id plain = pf::classCreateInstance(plainClass());
  EXPECT_FALSE(root::respondsToSelector(plain, Target::greet.sel()));
  decorate(decoratorA(), plain);
  EXPECT_TRUE(root::respondsToSelector(plain, Target::greet.sel()));
  // The layer has greet but the object has none below it, so this answer is false while
  // respondsToSelector: is true.
  EXPECT_FALSE(deco::lw_respondsToSelector(plain, Target::greet.sel()));
  EXPECT_EQ(Target::greet(plain), "DecoA(none)");
  restore(decoratorA(), plain);
  EXPECT_FALSE(root::respondsToSelector(plain, Target::greet.sel()));
}

TEST(LWDecorator, StackedLayersAndRestoringOneOfThem) {
  pf::Id object = pf::classCreateInstance(greeterClass());
  decorate(decoratorA(), object);
  pf::SystemLogCapture log;
  decorate(decoratorB(), object);
  EXPECT_TRUE(
      log.contains("[Lanternway:Warning] The object is aready being used as a delegate for some other component."));
  EXPECT_TRUE(log.contains("[Lanternway:Debug] The object is already decorated with DecoA"));
  EXPECT_EQ(pf::objectGetClassName(object.get()), "DecoB_DecoA_DecoGreeter");
  EXPECT_EQ(root::class_(object), greeterClass());
  EXPECT_EQ(Target::greet(object), "DecoB(DecoA(own))");

  // A decorator that never decorated the object changes nothing.
  restore(decoratorNeverUsed(), object);
  EXPECT_EQ(Target::greet(object), "DecoB(DecoA(own))");

  // Restoring the lower layer leaves the upper one whole.
  restore(decoratorA(), object);
  // B was stacked on A's shadow class, so removing A means moving B onto a shadow made directly
  // over DecoGreeter: DecoB_DecoA_DecoGreeter becomes DecoB_DecoGreeter.
  EXPECT_EQ(pf::objectGetClassName(object.get()), "DecoB_DecoGreeter");
  EXPECT_EQ(Target::greet(object), "DecoB(own)");
  EXPECT_EQ(deco::decoratorClass(object), decoratorB());
  EXPECT_EQ(deco::decoratorOriginalClass(object), greeterClass());
  EXPECT_TRUE(deco::lw_respondsToSelector(object, Target::greet.sel()));
  EXPECT_EQ(root::class_(object), greeterClass());

  restore(decoratorB(), object);
  // With the last layer gone the raw class is the real one again, and the messages that the
  // decoration added are no longer answered.
  EXPECT_EQ(pf::objectGetClass(object.get()), greeterClass());
  EXPECT_EQ(Target::greet(object), "own");
  EXPECT_FALSE(root::respondsToSelector(object, deco::decoratorClass.sel()));
}

TEST(LWDecorator, RestoringTheTopLayerKeepsTheOneBelow) {
  pf::Id object = pf::classCreateInstance(plainClass());
  decorate(decoratorA(), object);
  decorate(decoratorB(), object);
  EXPECT_EQ(Target::greet(object), "DecoB(DecoA(none))");
  restore(decoratorB(), object);
  EXPECT_EQ(pf::objectGetClassName(object.get()), "DecoA_DecoPlain");
  EXPECT_EQ(Target::greet(object), "DecoA(none)");
  EXPECT_EQ(deco::decoratorClass(object), decoratorA());
}

TEST(LWDecorator, KeyValueObserversKeepReceivingAcrossDecorationAndRestore) {
  pf::Id object = pf::classCreateInstance(greeterClass());
  auto model = std::static_pointer_cast<Model>(object);
  auto before = pf::make<Recorder>();
  // The initial option produces one note right here. Decorating later re-registers the observer,
  // and that must not produce another.
  pf::addObserver(object.get(), before, "level",
                  pf::KeyValueObservingOptionNew | pf::KeyValueObservingOptionOld | pf::KeyValueObservingOptionInitial,
                  &gContext);
  decorate(decoratorA(), object);
  HookModel::setLevel(model, 1);
  EXPECT_EQ(root::class_(object), greeterClass());

  // One registered on top of the decoration.
  auto after = pf::make<Recorder>();
  pf::addObserver(object.get(), after, "level", pf::KeyValueObservingOptionNew, nullptr);
  // The counter also holds calls made by other tests, so the check is on the difference and not on
  // an absolute number.
  int calls = gCallsA;
  EXPECT_EQ(Target::greet(object), "DecoA(own)");  // through the notifying subclass, once
  EXPECT_EQ(gCallsA, calls + 1);
  decorate(decoratorB(), object);
  HookModel::setLevel(model, 2);
  restore(decoratorA(), object);
  HookModel::setLevel(model, 3);
  restore(decoratorB(), object);
  HookModel::setLevel(model, 4);

  EXPECT_EQ(before->notes().size(), 5u);  // the initial one and four changes
  // Registered after the level became 1 and without the initial option, so it sees just the
  // changes to 2, 3 and 4.
  EXPECT_EQ(after->notes().size(), 3u);
  for (std::size_t i = 1; i < before->notes().size(); ++i) EXPECT_FALSE(before->notes()[i].initial);
  EXPECT_EQ(model->level, 4);
  EXPECT_EQ(root::class_(object), greeterClass());
  pf::removeObserver(object.get(), before, "level");
  pf::removeObserver(object.get(), after, "level");
  // Checked after both removals, since an observed object's raw class is the notifying subclass
  // until its observers are gone.
  EXPECT_EQ(pf::objectGetClass(object.get()), greeterClass());
}

}  // namespace
