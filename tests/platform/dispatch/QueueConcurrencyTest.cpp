/*
 * Checks queues, the worker pool, groups, semaphores and run loops when several threads take part.
 * Blocks run on real worker threads, so results come back through atomics, locks, or a sync or
 * join that orders the threads, and waitFor polls for what finishes later. The fixture's tests add
 * virtual time: the test thread moves the clock or runs the main loop while workers depend on it.
 * Most blocks refer to locals of the test, so each test has to see its blocks finish before it
 * returns.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/detail/WorkerPool.h"
#include "tests/platform/dispatch/VirtualTimeFixture.h"

using namespace pf;

namespace {

TEST(QueueConcurrency, SerialQueueRunsBlocksOneAtATimeInOrder) {
  auto q = Queue::makeSerial("test.serial", QueuePriority::Low);
  std::vector<int> order;  // touched only by the queue's blocks
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  for (int i = 0; i < 500; ++i) {
    q->async([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another block is
      // inside at this moment.
      if (inside.fetch_add(1) != 0) overlap = true;
      EXPECT_EQ(Queue::currentLabel(), "test.serial");
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  int count = 0;
  // Queued behind the 500 blocks, this sync returns only after all of them, so the list is
  // complete and can be read below without a lock.
  q->sync([&] { count = static_cast<int>(order.size()); });
  EXPECT_EQ(count, 500);
  EXPECT_FALSE(overlap);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
}

TEST(QueueConcurrency, ConcurrentQueueBarrierRunsAlone) {
  auto q = Queue::makeConcurrent("test.concurrent");
  std::mutex m;
  std::condition_variable cv;
  int running = 0, maxRunning = 0;
  std::atomic<int> before{0}, after{0};
  std::atomic<bool> barrierSawAllBefore{false}, barrierAlone{false};
  std::atomic<bool> afterSawBarrier{true};
  std::atomic<bool> barrierDone{false};
  // Each block holds its place for up to 20 ms until four are running. The wait releases the
  // mutex, which lets the others enter; the time limit keeps a smaller pool from hanging.
  auto body = [&](std::atomic<int>& counter) {
    std::unique_lock<std::mutex> lk(m);
    ++running;
    maxRunning = std::max(maxRunning, running);
    cv.notify_all();
    // Give the others a chance to overlap.
    cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return running >= 4; });
    --running;
    ++counter;
  };
  for (int i = 0; i < 8; ++i) q->async([&] { body(before); });
  q->barrierAsync([&] {
    // Blocks count themselves under the mutex just before they end, so 8 means that every earlier
    // block has done its work.
    barrierSawAllBefore = before.load() == 8;
    std::lock_guard<std::mutex> g(m);
    barrierAlone = running == 0;
    barrierDone = true;
  });
  for (int i = 0; i < 8; ++i) {
    q->async([&] {
      // The flag starts true and can only be cleared, so a single block that overtakes the barrier
      // fails the test.
      if (!barrierDone.load()) afterSawBarrier = false;
      body(after);
    });
  }
  // An empty barrier waits for everything queued before it, after which the counters are final and
  // the locals are no longer used by blocks.
  q->barrierSync([] {});
  EXPECT_EQ(after.load(), 8);
  EXPECT_TRUE(barrierSawAllBefore);
  EXPECT_TRUE(barrierAlone);
  EXPECT_TRUE(afterSawBarrier);
  EXPECT_GT(maxRunning, 1);  // the non-barrier blocks did overlap
}

TEST(QueueConcurrency, SyncRethrowsAndRunsNestedSyncs) {
  auto a = Queue::makeSerial("test.a");
  auto b = Queue::makeSerial("test.b");
  // The exception thrown in the block reaches the caller of sync, on the caller's own thread.
  EXPECT_THROW(a->sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  std::string seen;
  a->sync([&] {
    b->sync([&] {
      EXPECT_TRUE(a->isCurrent());  // b runs on a's behalf
      EXPECT_TRUE(b->isCurrent());
      // The label names the innermost queue, although both queues count as current here.
      seen = Queue::currentLabel();
    });
  });
  EXPECT_EQ(seen, "test.b");
  EXPECT_FALSE(a->isCurrent());
}

TEST(QueueConcurrency, LowPriorityWaitersDoNotStarveTheirWaker) {
  // Many low-priority blocks wait on a semaphore that only a later
  // low-priority block signals: the pool must add workers for it.
  constexpr int kWaiters = 48;
  Semaphore sem(0);
  std::atomic<int> released{0};
  auto low = globalQueue(QueuePriority::Low);
  for (int i = 0; i < kWaiters; ++i) {
    // The semaphore is captured by value: its copies must share one count, or the signals below
    // would not reach these waiters.
    low->async([&, sem]() mutable {
      sem.wait();
      released.fetch_add(1);
    });
  }
  // Queued last at the same priority, so it gets a thread only if the pool adds workers while the
  // 48 waiters hold theirs.
  low->async([sem]() mutable {
    for (int i = 0; i < kWaiters; ++i) sem.signal();
  });
  EXPECT_TRUE(waitFor([&] { return released.load() == kWaiters; })) << released.load();
}

TEST(QueueConcurrency, PoolGrowsForWorkersBlockedOutsideThePlatform) {
  // Blocked on a plain std::condition_variable, which the pool cannot see:
  // the monitor notices that queued work makes no progress.
  const int kBlocked = detail::poolStats().base + 8;
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> done{0};
  auto bg = globalQueue(QueuePriority::Background);
  for (int i = 0; i < kBlocked; ++i) {
    bg->async([&] {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return open; });
      done.fetch_add(1);
    });
  }
  bg->async([&] {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  });
  EXPECT_TRUE(waitFor([&] { return done.load() == kBlocked; })) << done.load();
}

TEST(QueueConcurrency, GroupWaitAndNotify) {
  Group group;
  std::atomic<int> n{0};
  for (int i = 0; i < 20; ++i) group.async(globalQueue(), [&] { n.fetch_add(1); });
  auto serial = Queue::makeSerial("test.group");
  // Starts at -1, so a notification that has not run cannot be mistaken for one that saw no
  // blocks.
  std::atomic<int> seenByNotify{-1};
  // Runs on the serial queue once the group is empty; it must read 20, the full count, and not a
  // partial one.
  group.notify(serial, [&] { seenByNotify = n.load(); });
  EXPECT_TRUE(group.wait());
  EXPECT_EQ(n.load(), 20);
  EXPECT_TRUE(waitFor([&] { return seenByNotify.load() == 20; }));
  // An empty group notifies at once.
  std::atomic<bool> notified{false};
  Group().notify(serial, [&] { notified = true; });
  EXPECT_TRUE(waitFor([&] { return notified.load(); }));
}

// Gives the tests below the virtual clock under a suite name of their own.
class MainQueueConcurrency : public VirtualTimeTest {};

TEST_F(MainQueueConcurrency, WorkersReachTheMainThreadThroughTheMainQueue) {
  // A block adds 1 on the main thread and 100 elsewhere, so the sum is 3 only if all three ran in
  // the right place.
  std::atomic<int> onMain{0};
  std::atomic<bool> syncDone{false};
  globalQueue()->async([&] {
    mainQueue()->async([&] { onMain += isMainThread() ? 1 : 100; });
    mainQueue()->sync([&] { onMain += isMainThread() ? 1 : 100; });  // waits for the main thread
    performOnMainThread([&] { onMain += isMainThread() ? 1 : 100; }, true);
    syncDone = true;
  });
  // The worker blocks until the main thread serves its queue, so this thread has to run the loop;
  // sleeping here would hang both.
  EXPECT_TRUE(runMainLoopUntil([&] { return syncDone.load(); }));
  EXPECT_EQ(onMain.load(), 3);
}

TEST_F(MainQueueConcurrency, DispatchAfterOnGlobalQueuesFollowsVirtualTime) {
  std::atomic<int> fired{0};
  std::atomic<double> firedAt{0};
  dispatchAfter(globalQueue(QueuePriority::Low), 10, [&] {
    firedAt = Clock::now();
    fired = 1;
  });
  Clock::advance(9.9);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // would it fire early? (not a timer wait)
  EXPECT_EQ(fired.load(), 0);
  Clock::advance(0.1);
  // The advance makes the block due, but a worker runs it, possibly after the advance has
  // returned, hence the polling.
  EXPECT_TRUE(waitFor([&] { return fired.load() == 1; }));
  EXPECT_DOUBLE_EQ(firedAt.load(), start_ + 10);
}

TEST_F(MainQueueConcurrency, TimerOnAWorkerThreadRunLoopFiresWhenTheClockAdvances) {
  std::atomic<bool> fired{false};
  std::atomic<bool> scheduled{false};
  std::thread t([&] {
    auto timer = Timer::scheduled(5, false, [&](Timer&) { fired = true; });
    scheduled = true;
    RunLoop::current().runUntilDate(Clock::now() + 10);
  });
  // The timer counts 5 seconds from the time it is created. Advancing before that would move its
  // date along, and the next advance might not reach it.
  ASSERT_TRUE(waitFor([&] { return scheduled.load(); }));
  Clock::advance(5);
  EXPECT_TRUE(waitFor([&] { return fired.load(); }));
  Clock::advance(5);  // lets the thread's runUntilDate end
  t.join();
}

TEST(QueueConcurrency, DispatchAfterUnderRealTime) {
  ASSERT_FALSE(Clock::isVirtual());
  std::atomic<bool> fired{false};
  double start = Clock::now();
  dispatchAfter(globalQueue(), 0.01, [&] { fired = true; });
  EXPECT_TRUE(waitFor([&] { return fired.load(); }));
  // Slightly less than the requested 0.01, to allow for the precision of the clock.
  EXPECT_GE(Clock::now() - start, 0.009);
}

TEST(QueueConcurrencyDeathTest, SyncThatCanNeverFinishEndsTheProcess) {
  // This style starts the test program afresh for the dying statement instead of only forking,
  // which matters when worker threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(mainQueue()->sync([] {}), "main queue from the main thread");
  EXPECT_DEATH(
      {
        auto q = Queue::makeSerial("test.self");
        q->sync([&] { q->sync([] {}); });
      },
      "from a block of that queue");
}

}  // namespace

namespace {

TEST(ProcessExitConcurrency, ExitWhileWorkersAreBusyAndWorkIsPending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Blocks that never end, chains that keep queueing, pending timers
        // and delayed blocks: none of it may crash the exit.
        // (Leaked: destroying a condition variable with waiters blocks the exit.)
        static Condition& forever = *new Condition;
        for (int i = 0; i < 12; ++i) {
          // The cast cycles through the values 0 to 3, so the twelve blocks occupy three workers
          // at each priority. Nothing signals the condition, so they are still waiting at exit.
          globalQueue(static_cast<QueuePriority>(i % 4))->async([] {
            forever.lock();
            forever.wait();
            forever.unlock();
          });
        }
        static auto& serial = *new QueueRef(Queue::makeSerial("test.exit"));
        static auto& keep = *new std::function<void()>;
        keep = [] {
          // Every run queues the next one and an empty global block, so new work is still arriving
          // while the process exits.
          serial->async(keep);
          globalQueue()->async([] {});
        };
        keep();
        dispatchAfter(globalQueue(), 0.001, [] {});
        Timer::scheduled(0.001, true, [](Timer&) {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the pool get busy
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

TEST(RunLoopConcurrency, PerformOnAnotherThreadsRunLoop) {
  std::shared_ptr<RunLoop> loop;
  std::atomic<bool> ready{false}, quit{false};
  std::thread t([&] {
    loop = RunLoop::currentShared();
    // Keeps the loop alive with a far timer, as a thread that serves performs does.
    auto keepAlive = Timer::scheduled(1e6, false, [](Timer&) {});
    // Set last: the atomic store makes the loop pointer written above visible to the test thread,
    // which reads it only after seeing the flag.
    ready = true;
    while (!quit.load()) RunLoop::current().runMode(kDefaultRunLoopMode, Clock::now() + 0.05);
    keepAlive->invalidate();
  });
  ASSERT_TRUE(waitFor([&] { return ready.load(); }));
  int value = 0;
  // The value is a plain int written by the other thread; waiting for the block is what allows
  // reading it right after.
  performOnRunLoop(
      loop, [&] { value = 42; }, true);  // waits for the other thread
  EXPECT_EQ(value, 42);
  std::atomic<bool> async{false};
  performOnRunLoop(loop, [&] { async = true; });
  EXPECT_TRUE(waitFor([&] { return async.load(); }));
  quit = true;
  // Wakes the thread from its wait so that it sees the quit flag now, not at the end of its 0.05
  // second limit.
  loop->wakeUp();
  t.join();
}

}  // namespace

namespace {

TEST(RunLoopConcurrency, SourceSignalledFromAnotherThreadRunsOnItsLoop) {
  std::shared_ptr<RunLoop> loop;
  std::shared_ptr<RunLoopSource> source;
  std::atomic<int> performed{0};
  std::atomic<bool> wrongThread{false};
  std::atomic<bool> ready{false};
  std::thread t([&] {
    loop = RunLoop::currentShared();
    // Copied into the source's callback, to compare with the thread that actually performs it.
    auto self = std::this_thread::get_id();
    source = RunLoopSource::make([&, self] {
      if (std::this_thread::get_id() != self) wrongThread = true;
      performed.fetch_add(1);
    });
    loop->addSource(source);
    ready = true;
    // A loop with only a source waits for it (no timer needed).
    while (performed.load() < 3) {
      // Returns true after handling a signal. The distant limit means that only a signal can end
      // the wait, so a lost one shows up as a hang or a failed waitFor.
      ASSERT_TRUE(RunLoop::current().runMode(kDefaultRunLoopMode, kDistantFuture));
    }
    source->invalidate();
    // With the source invalid the mode has nothing to wait for, so the call returns false at once
    // despite the distant limit.
    EXPECT_FALSE(RunLoop::current().runMode(kDefaultRunLoopMode, kDistantFuture));  // nothing left
  });
  ASSERT_TRUE(waitFor([&] { return ready.load(); }));
  for (int i = 0; i < 3; ++i) {
    // Each signal is sent only after the previous one was performed, so the total of 3 holds even
    // if signals that are still pending were merged.
    int before = performed.load();
    source->signal();
    ASSERT_TRUE(waitFor([&] { return performed.load() > before; }));
  }
  t.join();
  EXPECT_EQ(performed.load(), 3);
  EXPECT_FALSE(wrongThread);
}

}  // namespace
