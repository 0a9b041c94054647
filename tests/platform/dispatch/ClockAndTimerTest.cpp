/*
 * Checks the clock, timers, run loop modes and observers, delayed performs and the main queue,
 * mostly under virtual time. In the fixture's tests time stands still at start_ until a test
 * advances it or runs the main loop up to a date, and due callbacks then run on the test's own
 * thread. Results are therefore exact dates and orders, without real sleeping. Many callbacks
 * write to locals of the test by reference, so they have to run or be cancelled before the test
 * returns.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/dispatch/VirtualTimeFixture.h"

using namespace pf;

namespace {

// The two scales differ by a fixed 978307200 seconds, so 978307260.5 on the Unix scale is 60.5 on
// the other.
TEST(ClockDates, ReferenceDateConversions) {
  EXPECT_DOUBLE_EQ(kReferenceDateUnix, 978307200.0);
  EXPECT_DOUBLE_EQ(unixDateFromReferenceDate(0), 978307200.0);
  EXPECT_DOUBLE_EQ(referenceDateFromUnixDate(978307260.5), 60.5);
  // 4001-01-01 and 0001-01-01, as the OS defines its distant dates.
  EXPECT_DOUBLE_EQ(kDistantFuture, 64092211200.0);
  EXPECT_DOUBLE_EQ(kDistantPast, -62135769600.0);
}

TEST(ClockDates, RealClockIsTheWallClock) {
  // A virtual clock left on by another test would make the checks below meaningless, so this stops
  // first.
  ASSERT_FALSE(Clock::isVirtual());
  double now = Clock::now();
  EXPECT_GT(now, 1.6e9);  // after 2020
  double m1 = Clock::monotonic();
  double m2 = Clock::monotonic();
  EXPECT_LE(m1, m2);
  Clock::advance(100);  // ignored under real time
  // Had the advance counted, the difference would be at least 100; the limit of 50 leaves room for
  // a slow machine.
  EXPECT_LT(Clock::now() - now, 50);
}

TEST_F(VirtualTimeTest, VirtualClockStandsStillUntilAdvanced) {
  EXPECT_DOUBLE_EQ(Clock::now(), start_);
  EXPECT_DOUBLE_EQ(Clock::nowSinceReferenceDate(), start_ - kReferenceDateUnix);
  double mono = Clock::monotonic();
  uint64_t ticks = Clock::absoluteTicks();
  Clock::advance(2.5);
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 2.5);
  EXPECT_NEAR(Clock::monotonic() - mono, 2.5, 1e-6);
  // Ticks are nanoseconds: 2.5 seconds give 2.5e9, with a tolerance of one microsecond.
  EXPECT_NEAR(static_cast<double>(Clock::absoluteTicks() - ticks), 2.5e9, 1e3);
  Clock::advance(-4);  // never backwards
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 2.5);
}

TEST_F(VirtualTimeTest, TimersAndDispatchAfterFireInOrderOfFireDate) {
  std::vector<std::pair<std::string, double>> fired;
  // Stores the virtual time at which the callback runs, so the test sees both the order and the
  // date each callback observed.
  auto record = [&](const std::string& name) { fired.emplace_back(name, Clock::now() - start_); };
  auto& loop = RunLoop::main();
  loop.addTimer(Timer::makeAfter(3, false, [&](Timer&) { record("t3"); }));
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { record("t1"); }));
  loop.addTimer(Timer::makeAfter(2, false, [&](Timer&) { record("t2"); }), kCommonModes);
  dispatchAfter(mainQueue(), 1.5, [&] { record("after1.5"); });
  dispatchAfter(mainQueue(), 2.0, [&] { record("after2.0"); });  // same date as t2, scheduled later
  loop.addTimer(Timer::makeAfter(9, false, [&](Timer&) { record("t9"); }));

  // One advance stops at each fire date on the way, so callbacks read 1, 1.5, 2 and 3 and not the
  // final 5. Equal dates run in the order they were scheduled, which puts t2 before after2.0.
  Clock::advance(5);
  std::vector<std::pair<std::string, double>> expected = {{"t1", 1},
                                                          {"after1.5", 1.5},
                                                          {"t2", 2},
                                                          {"after2.0", 2},
                                                          {"t3", 3}};
  EXPECT_EQ(fired, expected);
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 5);
  // The clock goes from 5 to 9, exactly the date of t9; a timer due at the end of an advance still
  // fires.
  Clock::advance(4);
  EXPECT_EQ(fired.back(), std::make_pair(std::string("t9"), 9.0));
}

TEST_F(VirtualTimeTest, RepeatingTimerFiresOncePerIntervalUntilInvalidated) {
  std::vector<double> at;
  auto timer = Timer::makeAfter(1, true, [&](Timer& t) {
    at.push_back(Clock::now() - start_);
    if (at.size() == 5) t.invalidate();
  });
  RunLoop::main().addTimer(timer);
  Clock::advance(3.5);
  EXPECT_EQ(at, (std::vector<double>{1, 2, 3}));
  // The next date continues from the last fire date, 3 + 1 = 4, and not from the current time of
  // 3.5.
  EXPECT_DOUBLE_EQ(timer->fireDate(), start_ + 4);
  // The clock could reach ten more dates, but the callback invalidates its timer on the fifth
  // call, so only 4 and 5 are added.
  Clock::advance(10);
  EXPECT_EQ(at, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualTimeTest, InvalidatedAndRescheduledTimers) {
  // The timers add 1 and 10, so the total tells which of them fired.
  int fired = 0;
  auto a = Timer::makeAfter(1, false, [&](Timer&) { ++fired; });
  auto b = Timer::makeAfter(1, false, [&](Timer&) { fired += 10; });
  RunLoop::main().addTimer(a);
  RunLoop::main().addTimer(b);
  a->invalidate();
  // Moves an already added timer from 1 to 3 seconds; the loop must follow the new date, so
  // passing the old one at 2 fires nothing.
  b->setFireDate(Clock::now() + 3);
  Clock::advance(2);
  EXPECT_EQ(fired, 0);
  Clock::advance(1);
  EXPECT_EQ(fired, 10);
  EXPECT_FALSE(b->isValid());  // one-shot timers end after firing
  EXPECT_FALSE(a->isValid());
  a->fire();  // an invalid timer does nothing
  EXPECT_EQ(fired, 10);
}

TEST_F(VirtualTimeTest, OneShotTimerRearmedFromItsCallbackStaysValid) {
  int fired = 0;
  RunLoop::main().addTimer(Timer::makeAfter(1, false, [&](Timer& t) {
    // Setting a new date inside the callback keeps a one-shot timer alive. It fires at 1, 2 and 3;
    // the third call sets no date, so the timer ends.
    if (++fired < 3) t.setFireDate(Clock::now() + 1);
  }));
  Clock::advance(10);
  EXPECT_EQ(fired, 3);
}

TEST_F(VirtualTimeTest, TimerCallbackThatAdvancesTheClockDoesNotRefireItself) {
  std::vector<std::string> fired;
  RunLoop::main().addTimer(Timer::makeAfter(1, false, [&](Timer&) {
    fired.push_back("outer");
    // The nested advance moves the clock from 1 to 6 and runs the inner timer, due at 2, in the
    // middle of this callback. The outer timer is still due by its old date then, and must not be
    // entered again.
    Clock::advance(5);
    fired.push_back("outer done");
  }));
  RunLoop::main().addTimer(Timer::makeAfter(2, false, [&](Timer&) { fired.push_back("inner"); }));
  Clock::advance(1);
  EXPECT_EQ(fired, (std::vector<std::string>{"outer", "inner", "outer done"}));
}

TEST_F(VirtualTimeTest, TimersFireOnlyInTheirModes) {
  std::vector<std::string> fired;
  auto& loop = RunLoop::main();
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { fired.push_back("default"); }));
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { fired.push_back("tracking"); }), kTrackingRunLoopMode);
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { fired.push_back("common"); }), kCommonModes);
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { fired.push_back("custom"); }), "CustomMode");
  Clock::advance(1);  // outside a running loop the clock fires the default mode's timers
  EXPECT_EQ(fired, (std::vector<std::string>{"default", "common"}));
  // A limit of now handles what is already due in this mode without moving the clock.
  loop.runMode(kTrackingRunLoopMode, Clock::now());
  EXPECT_EQ(fired.back(), "tracking");
  loop.runMode("CustomMode", Clock::now());
  EXPECT_EQ(fired.back(), "custom");
  // The common timer is also eligible in tracking mode, but it was spent in the default mode; four
  // entries prove it did not fire twice.
  EXPECT_EQ(fired.size(), 4u);
}

TEST_F(VirtualTimeTest, MainRunLoopRunUntilDateMovesVirtualTime) {
  int fired = 0;
  Timer::scheduled(0.4, true, [&](Timer&) { ++fired; });
  RunLoop::current().runUntilDate(Clock::now() + 1.0);
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 1.0);
  // The interval of 0.4 fits twice into one second, at 0.4 and 0.8; the next date, 1.2, lies past
  // the limit.
  EXPECT_EQ(fired, 2);
}

TEST_F(VirtualTimeTest, ObserversSeeEveryTurnInOrder) {
  auto& loop = RunLoop::main();
  std::vector<std::string> seen;
  // The order number decides who is called first, not the order of adding: 1000 comes after the -5
  // below, although this one is added first.
  auto late = RunLoopObserver::make(
      kRunLoopBeforeWaiting | kRunLoopExit, true, 1000,
      [&](RunLoopObserver&, RunLoopActivity a) { seen.push_back(a == kRunLoopExit ? "late-exit" : "late-wait"); });
  auto early = RunLoopObserver::make(kRunLoopExit, true, -5,
                                     [&](RunLoopObserver&, RunLoopActivity) { seen.push_back("early-exit"); });
  int once = 0;
  // Asks for every activity but does not repeat, so it gets just the first one, the entry of the
  // first turn, and is then invalid.
  auto oneShot = RunLoopObserver::make(kRunLoopAllActivities, false, 0, [&](RunLoopObserver&, RunLoopActivity a) {
    EXPECT_EQ(a, kRunLoopEntry);
    ++once;
  });
  loop.addObserver(late, kCommonModes);
  loop.addObserver(early);
  loop.addObserver(oneShot);
  uint64_t turns = loop.turnCount();
  loop.runOnce();
  loop.runOnce();
  EXPECT_EQ(loop.turnCount(), turns + 2);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(oneShot->isValid());
  EXPECT_EQ(seen, (std::vector<std::string>{"early-exit", "late-exit", "early-exit", "late-exit"}));
  // A turn that waits reports it.
  seen.clear();
  // Queued work gives the next run something to do at once, so it must leave without reporting a
  // wait.
  mainQueue()->async([] {});
  loop.runMode(kDefaultRunLoopMode, Clock::now() + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"early-exit", "late-exit"}));  // had work: no wait
  loop.runMode(kDefaultRunLoopMode, Clock::now() + 1);
  // With nothing queued the loop waits: late-wait, early-exit and late-exit join the two earlier
  // entries, making five.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2], "late-wait");
  // The observers hold a reference to the local list, so they must be off the loop before it goes
  // away.
  late->invalidate();
  early->invalidate();
}

TEST_F(VirtualTimeTest, CurrentModeAndAllModes) {
  auto& loop = RunLoop::main();
  EXPECT_EQ(loop.currentMode(), "");
  std::string inside;
  // The block is bound to the tracking mode: a turn in the default mode leaves it queued, and it
  // runs in the first turn of its own mode.
  loop.performBlock([&] { inside = RunLoop::current().currentMode(); }, {kTrackingRunLoopMode});
  loop.runOnce(kDefaultRunLoopMode);
  EXPECT_EQ(inside, "");  // not in the block's mode
  loop.runOnce(kTrackingRunLoopMode);
  EXPECT_EQ(inside, kTrackingRunLoopMode);
  loop.addCommonMode("ModalMode");
  auto modes = loop.allModes();
  for (const auto& m : {kDefaultRunLoopMode, kTrackingRunLoopMode, std::string("ModalMode")}) {
    EXPECT_NE(std::find(modes.begin(), modes.end(), m), modes.end()) << m;
  }
}

TEST_F(VirtualTimeTest, DelayedPerformsAndTheirCancellation) {
  int a = 0, b = 0;
  int targetA = 0, targetB = 0;  // their addresses are the target tokens
  auto arg1 = std::make_shared<int>(1);
  auto arg2 = std::make_shared<int>(2);
  performAfterDelay(
      &targetA, 1, [&] { a += 1; }, "tick:", arg1);
  performAfterDelay(
      &targetA, 1, [&] { a += 10; }, "tick:", arg2);
  performAfterDelay(
      &targetA, 1, [&] { a += 100; }, "tock");
  performAfterDelay(
      &targetB, 1, [&] { b += 1; }, "tick:", arg1);
  EXPECT_EQ(pendingPerformRequests().size(), 4u);

  // Cancels by target, name and argument together. Of 1, 10 and 100 only the 10 goes, which leaves
  // 101 for a; the same name on the other target is untouched.
  cancelPreviousPerformRequests(
      &targetA, "tick:", [&](const std::shared_ptr<void>& arg) { return arg && *static_cast<int*>(arg.get()) == 2; });
  Clock::advance(1);
  EXPECT_EQ(a, 101);
  EXPECT_EQ(b, 1);
  EXPECT_TRUE(pendingPerformRequests().empty());

  performAfterDelay(
      &targetA, 2, [&] { a = -1; }, "tick:");
  performAfterDelay(&targetA, 2, [&] { a = -2; });
  performAfterDelay(&targetB, 2, [&] { b = 5; });
  // With only a target given, its requests go whether they have a name or not, while those of
  // other targets stay.
  cancelPreviousPerformRequests(&targetA);
  Clock::advance(3);
  EXPECT_EQ(a, 101);
  EXPECT_EQ(b, 5);
}

TEST_F(VirtualTimeTest, PerformOnMainThreadFromTheMainThread) {
  int ran = 0;
  // Waiting for a queued block here would block the very thread that has to run it, so the call
  // runs it directly.
  performOnMainThread([&] { ++ran; }, true);  // inline
  EXPECT_EQ(ran, 1);
  performOnMainThread([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(drainMainQueue(), 1u);
  EXPECT_EQ(ran, 2);
}

TEST_F(VirtualTimeTest, DrainMainQueueRunsBlocksQueuedWhileDraining) {
  std::vector<int> order;
  mainQueue()->async([&] {
    order.push_back(1);
    mainQueue()->async([&] { order.push_back(3); });
  });
  mainQueue()->async([&] { order.push_back(2); });
  // The count includes the block added during the drain. It joins the end of the queue, behind the
  // block that pushes 2, so the order is 1, 2, 3.
  EXPECT_EQ(drainMainQueue(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(drainMainQueue(), 0u);
}

TEST_F(VirtualTimeTest, RunMainLoopUntilAdvancesOnlyAsFarAsNeeded) {
  bool done = false;
  dispatchAfter(mainQueue(), 30, [&] { done = true; });
  // The clock stops at 30, when the condition becomes true, and not at the limit of 60.
  EXPECT_TRUE(runMainLoopUntil([&] { return done; }, 60));
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 30);

  bool never = false;
  dispatchAfter(mainQueue(), 100, [&] { never = true; });
  EXPECT_FALSE(runMainLoopUntil([&] { return never; }, 50, 0.05));
  // The second wait starts at 30 and may use 50 seconds, so 80 is the furthest it can get; the
  // block is due at 130.
  EXPECT_LE(Clock::now(), start_ + 80);
  Clock::advance(100);  // let it run before the test ends
  EXPECT_TRUE(never);
}

TEST(MainThread, TheTestThreadIsTheMainThread) {
  EXPECT_TRUE(isMainThread());
  EXPECT_TRUE(mainThreadInit());
  EXPECT_TRUE(mainQueue()->isCurrent());
  EXPECT_TRUE(RunLoop::current().isMain());
}

}  // namespace

namespace {

TEST_F(VirtualTimeTest, ExceptionFromATimerLeavesTheLoopUsable) {
  auto& loop = RunLoop::main();
  // Due at once and added to the tracking mode only, so the exception comes out of exactly the
  // runMode call checked below.
  auto failing = Timer::make(Clock::now(), 0, false, [](Timer&) { throw std::runtime_error("timer failed"); });
  loop.addTimer(failing, kTrackingRunLoopMode);
  EXPECT_THROW(loop.runMode(kTrackingRunLoopMode, Clock::now()), std::runtime_error);
  // The mode has to be reset while the exception unwinds, or the loop would look as if it were
  // still running.
  EXPECT_EQ(loop.currentMode(), "");
  // A one-shot timer counts as fired even when its callback throws; otherwise it would throw again
  // in later turns.
  EXPECT_FALSE(failing->isValid());
  int fired = 0;
  loop.addTimer(Timer::makeAfter(1, false, [&](Timer&) { ++fired; }));
  Clock::advance(1);
  EXPECT_EQ(fired, 1);
}

}  // namespace

namespace {

TEST_F(VirtualTimeTest, RunMainLoopUntilStepsThroughManyTimersQuickly) {
  int ticks = 0;
  auto timer = Timer::scheduled(1, true, [&](Timer&) { ++ticks; });
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(runMainLoopUntil([&] { return ticks == 500; }));
  EXPECT_DOUBLE_EQ(Clock::now(), start_ + 500);
  // 500 virtual seconds must pass in under 5 real ones, which holds only if the loop jumps from
  // one fire date to the next without sleeping.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  timer->invalidate();
}

}  // namespace

namespace {

TEST_F(VirtualTimeTest, LateRepeatingTimerFiresOnceAndKeepsItsPhase) {
  int ticks = 0;
  auto timer = Timer::makeAfter(1, true, [&](Timer&) { ++ticks; });
  RunLoop::main().addTimer(timer);
  // Jump without stepping, as a real clock that was stalled would.
  Clock::useVirtual(start_ + 10.5);
  RunLoop::main().runOnce();
  EXPECT_EQ(ticks, 1);
  // The missed dates collapse into one call, and the next date stays on the original grid: 11, not
  // 10.5 + 1 = 11.5.
  EXPECT_DOUBLE_EQ(timer->fireDate(), start_ + 11);
  timer->invalidate();
}

}  // namespace
