/*
 * Checks the record kept of an object's key-value observers, and the helper that takes them off
 * around a block and puts them back. The record keeps the observer's contexts and options, which
 * is what lets the helper register them again after the block has changed the object's class. The
 * tests compare this record with the system's own observation count and with the notes a recorder
 * receives, also when the block raises or an observer has died.
 */
#include "engine/hooks/LWObservationTracking.h"

#include <gtest/gtest.h>

#include "HookTestClasses.h"
#include "platform/runtime/Runtime.h"

namespace {

using hooks_test::Model;
using hooks_test::Recorder;
namespace tracking = lw::msg::NSObject_LWKVOTracking;
namespace HookModel = hooks_test::msg::HookModel;

// Two variables just for their distinct addresses, which tell registrations of one observer apart.
int gFirst = 0;
int gSecond = 0;

std::vector<void*> recordedContexts(const pf::Id& object) {
  // Flattens the record into one list in registration order, so that a test can compare contexts
  // without caring how they are grouped by observer.
  std::vector<void*> contexts;
  for (const LWObservation& o : tracking::observations(object))
    for (const LWObservationContext& c : o.contexts) contexts.push_back(c.context);
  return contexts;
}

// A class below the model's own, as a decorator would set.
pf::Class* subclassOfModel() {
  // The static runs the allocation and registration once; a second call would try to register the
  // same class name again.
  static pf::Class* sub = [] {
    pf::Class* cls = pf::allocateDecoratorClass(Model::runtimeClass(), "HookModelShadow");
    pf::registerClassPair(cls);
    return cls;
  }();
  return sub;
}

TEST(LWObservationTracking, ObserversSurviveAClassChangeWithoutASecondInitialNote) {
  auto model = pf::make<Model>();
  auto recorder = pf::make<Recorder>();
  pf::addObserver(model.get(), recorder, "level",
                  pf::KeyValueObservingOptionInitial | pf::KeyValueObservingOptionNew | pf::KeyValueObservingOptionOld,
                  &gFirst);
  // Later counts build on this one note: if it is still 1 after the block, the observer was put
  // back without the initial option.
  ASSERT_EQ(recorder->notes().size(), 1u);  // the initial note, once

  bool ran = false;
  lwPerformWithoutObservations(model.get(), [&] {
    ran = true;
    EXPECT_EQ(pf::observationCount(model.get()), 0u);
    // The class is changed while no observer is registered, so the notifying subclass is not in
    // the way.
    pf::objectSetClass(model.get(), subclassOfModel());
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(pf::observationCount(model.get()), 1u);
  EXPECT_EQ(recorder->notes().size(), 1u);
  // Tested as a subclass, not for equality, because putting the observer back places a notifying
  // subclass over the shadow class.
  EXPECT_TRUE(pf::classIsSubclassOf(pf::objectGetClass(model.get()), subclassOfModel()));

  HookModel::setLevel(model, 3);
  auto notes = recorder->notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].context, &gFirst);
  EXPECT_FALSE(notes[1].initial);
  // The initial option is not recorded.
  auto record = tracking::observations(model);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].contexts[0].options, pf::KeyValueObservingOptionNew | pf::KeyValueObservingOptionOld);
  pf::removeObserver(model.get(), recorder, "level");
}

TEST(LWObservationTracking, RemovalsDropTheMatchingRegistrations) {
  auto model = pf::make<Model>();
  auto recorder = pf::make<Recorder>();
  // Same observer and key path twice, differing in context alone, so the record has to keep both.
  pf::addObserver(model.get(), recorder, "level", pf::KeyValueObservingOptionNew, &gFirst);
  pf::addObserver(model.get(), recorder, "level", pf::KeyValueObservingOptionNew, &gSecond);
  EXPECT_EQ(recordedContexts(model), (std::vector<void*>{&gFirst, &gSecond}));

  // Both registrations are taken away and put back.
  lwPerformWithoutObservations(model.get(), [&] { EXPECT_EQ(pf::observationCount(model.get()), 0u); });
  EXPECT_EQ(pf::observationCount(model.get()), 2u);
  HookModel::setLevel(model, 1);
  // One change gives two notes, one for each of the two registrations.
  EXPECT_EQ(recorder->notes().size(), 2u);

  pf::removeObserver(model.get(), recorder, "level", &gFirst);
  EXPECT_EQ(recordedContexts(model), std::vector<void*>{&gSecond});

  // Without a context the most recent one goes.
  pf::addObserver(model.get(), recorder, "level", pf::KeyValueObservingOptionNew, &gFirst);
  pf::removeObserver(model.get(), recorder, "level");
  EXPECT_EQ(recordedContexts(model), std::vector<void*>{&gSecond});
  pf::removeObserver(model.get(), recorder, "level");
  EXPECT_TRUE(tracking::observations(model).empty());

  // A removal the record does not know reaches the system, which raises.
  EXPECT_THROW(pf::removeObserver(model.get(), recorder, "level"), pf::Exception);
  EXPECT_TRUE(tracking::observations(model).empty());
}

TEST(LWObservationTracking, ABlockThatRaisesLeavesTheObserversInPlace) {
  auto model = pf::make<Model>();
  auto recorder = pf::make<Recorder>();
  pf::addObserver(model.get(), recorder, "level", pf::KeyValueObservingOptionNew, &gFirst);
  // The exception has to reach the caller, but only after the observers are back; the count and
  // the note below confirm that.
  EXPECT_THROW(lwPerformWithoutObservations(model.get(), [] { throw pf::Exception("TestException", "raised"); }),
               pf::Exception);
  EXPECT_EQ(pf::observationCount(model.get()), 1u);
  HookModel::setLevel(model, 5);
  EXPECT_EQ(recorder->notes().size(), 1u);
  pf::removeObserver(model.get(), recorder, "level");
}

TEST(LWObservationTracking, AGoneObserverIsSkipped) {
  auto model = pf::make<Model>();
  auto kept = pf::make<Recorder>();
  {
    // Destroyed at the end of this scope without being removed, so the record still holds an entry
    // whose observer no longer exists.
    auto gone = pf::make<Recorder>();
    pf::addObserver(model.get(), gone, "level", pf::KeyValueObservingOptionNew, &gFirst);
  }
  pf::addObserver(model.get(), kept, "level", pf::KeyValueObservingOptionNew, &gSecond);
  // The empty block is enough, since taking the observers off and putting them back is what meets
  // the dead entry.
  lwPerformWithoutObservations(model.get(), [] {});
  HookModel::setLevel(model, 7);
  ASSERT_EQ(kept->notes().size(), 1u);
  EXPECT_EQ(kept->notes()[0].context, &gSecond);
  pf::removeObserver(model.get(), kept, "level");
}

}  // namespace
