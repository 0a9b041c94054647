/*
 * Drives run-loop timers by advancing a virtual clock, and checks when they fire, what they pass
 * on and what they keep alive. A target object built through ClassBuilder records the firings,
 * while weak ids show when the run loop or a timer lets go of an object. Clock::advance carries
 * out the due firings before it returns, so results are checked straight afterwards without
 * waiting.
 */
#include "platform/dispatch/TimerObject.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/Boxed.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "tests/platform/dispatch/VirtualTimeFixture.h"

namespace {

namespace tm = pf::msg::NSTimer;

inline constinit const pf::Message<void(const pf::Id&)> tick{"tick:"};
inline constinit const pf::Message<void()> plainTick{"plainTick"};

// The target: records each firing with the clock and the timer it got.
struct Target : pf::Object {
  std::vector<double> firedAt;
  std::vector<pf::Id> timers;
  int plain = 0;
  static pf::Class* runtimeClass() {
    // The static local builds the class on first use and returns the same one to later callers.
    static pf::Class* cls = pf::ClassBuilder("TestTimerTarget")
                                .native<Target>()
                                .method(tick,
                                        [](Target* self, pf::Sel, const pf::Id& timer) {
                                          self->firedAt.push_back(pf::Clock::now());
                                          self->timers.push_back(timer);
                                        })
                                .method(plainTick, [](Target* self, pf::Sel) { ++self->plain; })
                                .build();
    return cls;
  }
};

pf::Class* timerClass() { return pf::TimerObject::runtimeClass(); }

class NSTimerTest : public VirtualTimeTest {};

TEST_F(NSTimerTest, ARepeatingTimerSendsItsSelectorEachIntervalUntilInvalidated) {
  auto target = pf::make<Target>();
  pf::WeakId weakTarget = target;
  pf::Id info = pf::box(std::string("payload"));
  pf::Id timer = tm::scheduledTimerWithTimeInterval(timerClass(), 2.0, target, tick.sel(), info, true);
  ASSERT_TRUE(timer);
  EXPECT_TRUE(tm::isValid(timer));
  EXPECT_EQ(start_ + 2.0, tm::fireDate(timer).secondsSince1970);
  EXPECT_EQ(2.0, tm::timeInterval(timer));
  EXPECT_EQ(info, tm::userInfo(timer));

  pf::Clock::advance(1.0);
  EXPECT_TRUE(target->firedAt.empty());
  pf::Clock::advance(5.0);
  // Six seconds have passed in all, yet each firing sees the clock at its own due time, not at the
  // end of the advance.
  EXPECT_EQ((std::vector<double>{start_ + 2, start_ + 4, start_ + 6}), target->firedAt);
  for (const auto& t : target->timers) EXPECT_EQ(timer, t);  // the selector gets the timer

  // The recorded ids hold the timer and the timer holds the target, a cycle for as long as the
  // timer is valid.
  target->timers.clear();
  target.reset();  // the timer keeps its target while it is valid
  ASSERT_FALSE(weakTarget.expired());
  tm::invalidate(timer);
  EXPECT_FALSE(tm::isValid(timer));
  EXPECT_TRUE(weakTarget.expired());  // and lets go of it on invalidation
  EXPECT_FALSE(tm::userInfo(timer));
  pf::Clock::advance(10.0);
}

TEST_F(NSTimerTest, AOneShotTimerFiresOnceAndIsThenReleasedByItsRunLoop) {
  auto target = pf::make<Target>();
  pf::WeakId weakTimer;
  {
    // The inner scope drops the test's own id, so whatever keeps weakTimer alive after it is the
    // run loop.
    pf::Id timer = tm::scheduledTimerWithTimeInterval(timerClass(), 3.0, target, plainTick.sel(), nullptr, false);
    weakTimer = timer;
  }
  ASSERT_FALSE(weakTimer.expired());  // the run loop keeps a scheduled timer
  pf::Clock::advance(10.0);
  EXPECT_EQ(1, target->plain);
  EXPECT_TRUE(weakTimer.expired());
  // One owner is left, the local variable: the timer's hold on the target is gone too.
  EXPECT_EQ(1, target.use_count());
}

TEST_F(NSTimerTest, AnUnscheduledTimerWaitsForItsRunLoopAndFireSendsAtOnce) {
  auto target = pf::make<Target>();
  pf::Id timer = tm::timerWithTimeInterval(timerClass(), 1.0, target, tick.sel(), nullptr, true);
  pf::Clock::advance(5.0);
  EXPECT_TRUE(target->firedAt.empty());

  tm::fire(timer);  // a repeating timer keeps its schedule
  EXPECT_EQ(1u, target->firedAt.size());
  EXPECT_TRUE(tm::isValid(timer));

  pf::objectAs<pf::TimerObject>(timer.get())->scheduleOnCurrentRunLoop(pf::kDefaultRunLoopMode);
  // Replaces the fire date set at creation. Within the next 2 seconds the timer fires at +0.5 and
  // +1.5; the following one, at +2.5, is out of reach.
  tm::setFireDate(timer, pf::Date{pf::Clock::now() + 0.5});
  pf::Clock::advance(2.0);
  EXPECT_EQ(3u, target->firedAt.size());  // the manual one, then +0.5 and +1.5
  tm::invalidate(timer);
  target->timers.clear();
}

TEST_F(NSTimerTest, ABlockTimerRunsItsBlockWithTheTimer) {
  int runs = 0;
  pf::Id seen;
  pf::Id timer = tm::scheduledTimerWithBlock(timerClass(), 1.0, true, [&](const pf::Id& t) {
    ++runs;
    seen = t;
    if (runs == 2) tm::invalidate(t);  // invalidating from inside the block ends it
  });
  // Leaves room for five firings, so a count of 2 shows that the invalidation inside the block
  // took effect.
  pf::Clock::advance(5.0);
  EXPECT_EQ(2, runs);
  EXPECT_EQ(timer, seen);
  EXPECT_FALSE(tm::isValid(timer));
  seen.reset();
}

TEST_F(NSTimerTest, ATimerMadeForADateRunsOnTheRunLoopItIsAddedTo) {
  auto target = pf::make<Target>();
  // A timer made this way is on no run loop until addTimerForMode. It first fires at its date,
  // +10, and then every 5 seconds; +25 lies beyond the 21 advanced.
  pf::Id timer = tm::initWithFireDate(pf::msg::NSObject::alloc(timerClass()), pf::Date{start_ + 10}, 5.0, target,
                                      tick.sel(), nullptr, true);
  pf::Id mainLoop = pf::msg::NSRunLoop::mainRunLoop(pf::RunLoopObject::runtimeClass());
  pf::msg::NSRunLoop::addTimerForMode(mainLoop, timer, pf::kCommonModes);
  // A second registration would show up as doubled entries in firedAt.
  pf::msg::NSRunLoop::addTimerForMode(mainLoop, timer, pf::kCommonModes);  // once is enough
  pf::Clock::advance(21.0);
  EXPECT_EQ((std::vector<double>{start_ + 10, start_ + 15, start_ + 20}), target->firedAt);
  tm::invalidate(timer);
  target->timers.clear();
}

}  // namespace
