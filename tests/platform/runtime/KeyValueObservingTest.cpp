/*
 * Exercises key-value observing: what a registered observer is told, and which class the observed
 * object has meanwhile. The usual path is to register a Recorder on a Model, change a value
 * through a setter message or a manual will/did pair, and compare the recorder's notes with what
 * was asked for. Registering puts a notifying subclass over the object's class, so many tests also
 * compare objectGetClass, which sees that subclass, with classOf, which answers the class
 * underneath. Later tests change the object's class or swap its setter while an observer is
 * registered, and expect one note per change and registration.
 */
#include <gtest/gtest.h>

#include "TestClasses.h"
#include "platform/runtime/Runtime.h"
#include "tests/platform/runtime/ShadowClass.h"

using namespace pf;
using rt_test::Model;
using rt_test::Recorder;
using rt_test::text;
using rt_test::textOf;

namespace {

// Only the addresses of these two are used, to tell registrations apart; their values are never
// read.
int gContext = 0;
int gOtherContext = 0;

namespace TestModel = rt_test::msg::TestModel;

// Sends the message instead of assigning the field, so the call goes through the object's current
// class, where the notifying setter sits.
void setName(const std::shared_ptr<Model>& m, const Id& v) { TestModel::setName(m, v); }

// A decorator-style shadow class over CLS (each name used once: the class
// keeps CALLS): overrides setName: and calls
// through; `class` answers what the superclass answers.
Class* shadowOf(Class* cls, const std::string& name, int* calls) {
  Class* shadow = allocateClassPair(cls, name);
  // The class outlives the test that made it while calls points at that test's local counter, so
  // no setName: may reach the class after the test returns.
  addMethod(shadow, TestModel::setName, [shadow, calls](Object* self, Sel, const Id& v) {
    ++*calls;
    // The super send starts from the captured class, not from the object's own. With a notifying
    // subclass on top, the superclass of the object's class would be this shadow again, and the
    // override would call itself without end.
    TestModel::setName.sendSuper(shadow->superclass(), self, v);
  });
  answerSuperclassAsClass(shadow);
  registerClassPair(shadow);
  return shadow;
}

}  // namespace

TEST(RuntimeKeyValueObserving, SetterNotifiesWithTheAskedValues) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  setName(model, text("first"));
  // The options are bits joined with |. Both values are asked for here, so the change carries
  // both.
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew | KeyValueObservingOptionOld, &gContext);
  setName(model, text("second"));

  auto notes = recorder->notes();
  // The set to "first" came before the registration, so only the set to "second" left a note.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].keyPath, "name");
  EXPECT_EQ(notes[0].object, model.get());
  EXPECT_EQ(notes[0].context, &gContext);
  EXPECT_EQ(notes[0].change.kind, KeyValueChangeKind::Setting);
  EXPECT_TRUE(notes[0].change.hasOld && notes[0].change.hasNew);
  EXPECT_EQ(textOf(notes[0].change.oldValue), "first");
  EXPECT_EQ(textOf(notes[0].change.newValue), "second");
  EXPECT_FALSE(notes[0].change.notificationIsPrior);

  removeObserver(model.get(), recorder, "name");
  setName(model, text("third"));
  EXPECT_EQ(recorder->notes().size(), 1u);
}

TEST(RuntimeKeyValueObserving, InitialAndPriorNotifications) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  setName(model, text("start"));
  addObserver(model.get(), recorder, "name",
              KeyValueObservingOptionInitial | KeyValueObservingOptionNew | KeyValueObservingOptionOld |
                  KeyValueObservingOptionPrior,
              nullptr);
  auto notes = recorder->notes();
  ASSERT_EQ(notes.size(), 1u);  // the initial one, at once
  EXPECT_EQ(textOf(notes[0].change.newValue), "start");
  // Nothing has changed yet, so the initial note has no old value although Old was asked for.
  EXPECT_FALSE(notes[0].change.hasOld);

  setName(model, text("next"));
  // The local is a copy of the list, so it has to be fetched again after each change.
  notes = recorder->notes();
  // One initial note, then two for the single set: one before the change and one after it.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_TRUE(notes[1].change.notificationIsPrior);
  EXPECT_EQ(textOf(notes[1].change.oldValue), "start");
  // The prior note goes out before the new value is in place, so it lacks one even though New was
  // asked for.
  EXPECT_FALSE(notes[1].change.hasNew);
  EXPECT_FALSE(notes[2].change.notificationIsPrior);
  EXPECT_EQ(textOf(notes[2].change.oldValue), "start");
  EXPECT_EQ(textOf(notes[2].change.newValue), "next");
  removeObserver(model.get(), recorder, "name");
}

TEST(RuntimeKeyValueObserving, NotifyingSubclassComesAndGoes) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  Class* original = Model::runtimeClass();
  // Options of 0 ask for no values; a note is still sent for each change.
  addObserver(model.get(), recorder, "name", 0, &gContext);
  addObserver(model.get(), recorder, "count", 0, &gContext);
  Class* notifying = objectGetClass(model.get());
  EXPECT_EQ(notifying->name(), "NSKVONotifying_TestModel");
  EXPECT_TRUE(notifying->isKeyValueNotifying());
  EXPECT_EQ(notifying->superclass(), original);
  EXPECT_EQ(classOf(model.get()), original);  // `class` answers the original
  EXPECT_EQ(msg::NSObject::meta::class_(notifying), original);
  EXPECT_TRUE(std::string(describe(model.get())).starts_with("<TestModel: "));

  TestModel::setCount(model, 5);  // scalar setters notify too
  // Both keys are observed, but only count was set, so there is one note and not two.
  EXPECT_EQ(recorder->notes().size(), 1u);
  EXPECT_EQ(model->count, 5);
  // Removed and added again to change its options. The registration for name stays throughout, so
  // the notifying class stays too.
  removeObserver(model.get(), recorder, "count");
  addObserver(model.get(), recorder, "count", KeyValueObservingOptionOld | KeyValueObservingOptionNew, &gContext);
  TestModel::setCount(model, 6);
  ASSERT_EQ(recorder->notes().size(), 2u);
  EXPECT_EQ(*unbox<long>(recorder->notes()[1].change.oldValue), 5);  // values come boxed
  EXPECT_EQ(*unbox<long>(recorder->notes()[1].change.newValue), 6);

  removeObserver(model.get(), recorder, "name", &gContext);
  EXPECT_EQ(objectGetClass(model.get()), notifying);  // one observer left
  removeObserver(model.get(), recorder, "count");
  EXPECT_EQ(objectGetClass(model.get()), original);
  EXPECT_EQ(observationCount(model.get()), 0u);
}

TEST(RuntimeKeyValueObserving, RemovingAnUnregisteredObserverThrows) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  auto stranger = make<Recorder>();
  struct Case {
    const char* what;
    std::function<void()> remove;
  };
  addObserver(model.get(), recorder, "name", 0, &gContext);
  // Each case differs from the one real registration in a single part: the observer, the key path
  // or the context.
  const Case cases[] = {
      {"never registered", [&] { removeObserver(model.get(), stranger, "name"); }},
      {"other key path", [&] { removeObserver(model.get(), recorder, "count"); }},
      {"other context", [&] { removeObserver(model.get(), recorder, "name", &gOtherContext); }},
  };
  for (const auto& c : cases) {
    try {
      c.remove();
      // ADD_FAILURE records the failure without leaving the test, so the remaining cases still
      // run.
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.name(), "NSRangeException") << c.what;
      EXPECT_NE(e.reason().find("because it is not registered as an observer."), std::string::npos) << e.reason();
    }
  }
  EXPECT_EQ(observationCount(model.get()), 1u);  // nothing changed
  removeObserver(model.get(), recorder, "name", &gContext);
  // The same call succeeded a line earlier; the registration is used up, so repeating it throws.
  EXPECT_THROW(removeObserver(model.get(), recorder, "name", &gContext), Exception);
}

TEST(RuntimeKeyValueObserving, RemovalWithoutContextTakesTheLatestRegistration) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", 0, &gContext);
  // Same observer and key path but another context: this is a second registration, not a
  // replacement of the first.
  addObserver(model.get(), recorder, "name", 0, &gOtherContext);
  setName(model, nullptr);
  EXPECT_EQ(recorder->notes().size(), 2u);  // one per registration
  removeObserver(model.get(), recorder, "name");
  // The name is already null here, yet a note is expected: setting an equal value notifies too.
  setName(model, nullptr);
  auto notes = recorder->notes();
  // Two notes from the first set plus one from the second. The remaining one carries gContext, so
  // the later registration, with gOtherContext, was the one removed.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[2].context, &gContext);
  removeObserver(model.get(), recorder, "name", &gContext);
}

TEST(RuntimeKeyValueObserving, ObserverKeepsReceivingWhenTheClassChangesUnderIt) {
  int shadowCalls = 0;
  Class* shadow = shadowOf(Model::runtimeClass(), "TestShadow_TestModel", &shadowCalls);
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);

  // The SDK swaps in its generated subclass while the observer is registered.
  objectSetClass(model.get(), shadow);
  EXPECT_EQ(objectGetClass(model.get())->superclass(), shadow);  // notifying subclass on top
  setName(model, text("after"));
  // The chain is now notifying class, shadow, Model: the notifying setter reaches Model's setter
  // through the shadow's override, which counts one call.
  EXPECT_EQ(shadowCalls, 1);
  auto notes = recorder->notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(textOf(notes[0].change.newValue), "after");
  EXPECT_EQ(classOf(model.get()), Model::runtimeClass());

  // The last removal leaves the object with the class it was given.
  removeObserver(model.get(), recorder, "name");
  EXPECT_EQ(objectGetClass(model.get()), shadow);
}

TEST(RuntimeKeyValueObserving, SubclassPutOverTheNotifyingClassComposes) {
  // Decorating the object's current (notifying) class: the decorator's
  // subclass inherits the notifying setters.
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
  int shadowCalls = 0;
  Class* notifying = objectGetClass(model.get());
  // Built on the notifying class, so the chain is shadow, notifying class, Model: the reverse
  // order of the test above.
  Class* shadow = shadowOf(notifying, "TestShadow_NSKVONotifying_TestModel", &shadowCalls);
  objectSetClass(model.get(), shadow);
  // The new class already inherits from a notifying one, so no second notifying class is put on
  // top of it.
  EXPECT_EQ(objectGetClass(model.get()), shadow);
  setName(model, text("x"));
  EXPECT_EQ(shadowCalls, 1);
  EXPECT_EQ(recorder->notes().size(), 1u);
  EXPECT_EQ(classOf(model.get()), Model::runtimeClass());
  removeObserver(model.get(), recorder, "name");
  // Removal leaves the shadow in place, because the object's class is no longer the one that
  // observing gave it.
  EXPECT_EQ(objectGetClass(model.get()), shadow);
  setName(model, text("y"));
  EXPECT_EQ(recorder->notes().size(), 1u);
}

TEST(RuntimeKeyValueObserving, ObservationsSurviveRemoveChangeClassAndAddAgain) {
  // What the SDK's performWithoutObservations: does around a class change.
  int shadowCalls = 0;
  Class* shadow = shadowOf(Model::runtimeClass(), "TestShadow2_TestModel", &shadowCalls);
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew | KeyValueObservingOptionInitial, nullptr);
  ASSERT_EQ(recorder->notes().size(), 1u);
  removeObserver(model.get(), recorder, "name");
  objectSetClass(model.get(), shadow);
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);  // no initial option now
  EXPECT_EQ(objectGetClass(model.get())->name(), "NSKVONotifying_TestShadow2_TestModel");
  setName(model, text("z"));
  // One initial note from the first registration and one from the set; adding the observer again
  // without Initial sent none.
  EXPECT_EQ(recorder->notes().size(), 2u);
  EXPECT_EQ(shadowCalls, 1);
  removeObserver(model.get(), recorder, "name");
  EXPECT_EQ(objectGetClass(model.get()), shadow);
}

TEST(RuntimeKeyValueObserving, ManualChangesAndGoneObservers) {
  auto model = make<Model>();
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "custom", KeyValueObservingOptionOld, nullptr);
  willChangeValueForKey(model.get(), "custom");
  didChangeValueForKey(model.get(), "custom");
  ASSERT_EQ(recorder->notes().size(), 1u);
  // hasOld tells that an old value was asked for, not that one was found; it is true here with a
  // null value.
  EXPECT_TRUE(recorder->notes()[0].change.hasOld);
  EXPECT_EQ(recorder->notes()[0].change.oldValue, nullptr);  // no getter: no value

  {
    auto shortLived = make<Recorder>();
    // The registration does not keep its observer alive: the recorder goes at the end of this
    // block, without having been removed.
    addObserver(model.get(), shortLived, "custom", 0, nullptr);
  }
  willChangeValueForKey(model.get(), "custom");
  didChangeValueForKey(model.get(), "custom");  // the gone observer is skipped
  EXPECT_EQ(recorder->notes().size(), 2u);
}

TEST(RuntimeKeyValueObserving, KeyPathsSeeChangesOfTheirFirstKey) {
  auto outer = make<Model>();
  auto inner = make<Model>();
  inner->name = text("inner");
  auto recorder = make<Recorder>();
  addObserver(outer.get(), recorder, "name.name", KeyValueObservingOptionNew, nullptr);
  // Replacing outer's name changes the whole path, and the new value is read through to its end:
  // outer's name is inner, whose name is "inner".
  setName(outer, inner);
  auto notes = recorder->notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].keyPath, "name.name");
  EXPECT_EQ(textOf(notes[0].change.newValue), "inner");
  removeObserver(outer.get(), recorder, "name.name");
}

TEST(RuntimeKeyValueObserving, UnhandledNotificationRaises) {
  auto model = make<Model>();
  // A bare Object has no handling for notifications, so the raise travels out of the setter to
  // whoever sent it.
  Id plain = make<Object>();
  addObserver(model.get(), plain, "name", 0, nullptr);
  EXPECT_THROW(setName(model, nullptr), Exception);
  // The registration outlives the exception, so this removal finds it and does not throw.
  removeObserver(model.get(), plain, "name");
}

TEST(RuntimeKeyValueObserving, AutomaticNotificationCanBeSwitchedOff) {
  Class* quiet = ClassBuilder("TestQuietModel", Model::runtimeClass())
                     .method(msg::NSObject::automaticallyNotifiesObserversForKey,
                             [](Class*, Sel, const std::string& key) { return key != "name"; })
                     .build();
  auto model = makeOf<Model>(quiet);
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", 0, nullptr);
  setName(model, text("silent"));
  EXPECT_EQ(recorder->notes().size(), 0u);
  removeObserver(model.get(), recorder, "name");
}

TEST(RuntimeKeyValueObserving, SetterExchangedAfterObservingStartsStillNotifiesOnce) {
  // Static, so that the captureless lambda below can use them.
  static int hookCalls = 0;
  static const auto original = prefixed(TestModel::setName, "lw_original_");
  Class* cls = ClassBuilder("TestSwizzledModel", Model::runtimeClass())
                   .method(original,
                           [](Object* self, Sel, const Id& v) {
                             ++hookCalls;
                             // After the exchange this selector leads to the inherited setter.
                             // Before it, the selector leads back to this same lambda, so sending
                             // it then would recurse without end.
                             original(self, v);
                           })
                   .build();
  auto model = makeOf<Model>(cls);
  auto recorder = make<Recorder>();
  addObserver(model.get(), recorder, "name", KeyValueObservingOptionNew, nullptr);
  // The exchange step: the inherited setter becomes the class's own, then swaps.
  classAddMethod(cls, TestModel::setName.sel(), classGetMethodImplementation(cls, TestModel::setName.sel()));
  // The swap happens beneath a notifying class that already exists, so its setter has to reach the
  // implementation in place at the time of the send, not the one found when observing began.
  EXPECT_TRUE(exchangeMethods(cls, TestModel::setName, original));
  setName(model, text("v"));
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(textOf(model->name), "v");
  // The hook and the inherited setter both run, yet the change is reported once.
  ASSERT_EQ(recorder->notes().size(), 1u);
  EXPECT_EQ(textOf(recorder->notes()[0].change.newValue), "v");
  removeObserver(model.get(), recorder, "name");
}
