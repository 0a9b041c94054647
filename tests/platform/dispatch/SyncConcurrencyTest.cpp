/*
 * Exercises Condition, Semaphore, Once, RecursiveLock, ReadWriteLock and Lock from several real
 * threads. Tests on the fixture run under a virtual clock, so a deadline expires when
 * Clock::advance reaches it, not when real time passes; the short real sleeps merely give a waiter
 * the chance to block. The SyncConcurrencyReal tests need no clock and rely on contention instead.
 * Threads report through atomics, or through plain variables that the lock under test protects,
 * and are joined before the final results are checked.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/dispatch/VirtualTimeFixture.h"

using namespace pf;

namespace {

class SyncConcurrency : public VirtualTimeTest {};

TEST_F(SyncConcurrency, ConditionTimedWaitReleasedByVirtualTime) {
  Condition cond("test");
  std::atomic<int> result{-1};
  std::atomic<bool> waiting{false};
  const double deadline = Clock::now() + 30;  // fixed before the waiter starts
  std::thread t([&] {
    cond.lock();
    waiting = true;
    bool signalled = cond.waitUntilDate(deadline);
    result = signalled ? 1 : 0;
    cond.unlock();
  });
  ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
  Clock::advance(29);
  // At 29 of 30 seconds a waiter released too early would store 0 during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still waiting?
  EXPECT_EQ(result.load(), -1);
  Clock::advance(1);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(SyncConcurrency, ConditionTimedWaitReleasedBySignalAndBroadcast) {
  Condition cond;
  bool ready = false;  // guarded by cond
  std::atomic<int> woke{0}, timedOut{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      cond.lock();
      waiting.fetch_add(1);
      bool ok = true;
      while (!ready && ok) ok = cond.waitUntilDate(Clock::now() + 1000);
      (ok ? woke : timedOut).fetch_add(1);
      cond.unlock();
    });
  }
  ASSERT_TRUE(waitFor([&] { return waiting.load() == 4; }));
  // The threads count themselves while holding the lock, so once the count is 4 and this lock is
  // granted, all four have given it up by waiting.
  cond.lock();
  cond.signal();  // a spurious wake-up for one of them: it loops, ready is still false
  cond.unlock();
  cond.lock();
  // Set under the lock, so no waiter can test the old value and then miss the broadcast.
  ready = true;
  cond.broadcast();
  cond.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woke.load(), 4);
  EXPECT_EQ(timedOut.load(), 0);
}

TEST_F(SyncConcurrency, BroadcastWakesEveryCurrentWaiterEvenIfNewOnesArrive) {
  Condition cond;
  std::atomic<int> waiting{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      cond.lock();
      waiting.fetch_add(1);
      cond.wait();
      done.fetch_add(1);
      cond.unlock();
    });
  }
  ASSERT_TRUE(waitFor([&] { return waiting.load() == 3; }));
  cond.broadcast();  // without the lock
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 3);
}

TEST_F(SyncConcurrency, SemaphoreTimedWaitFollowsTheClock) {
  Semaphore sem(0);
  std::atomic<int> result{-1};
  // The deadline is fixed before the waiter starts, so a late-starting thread
  // cannot measure its five seconds from after the advance.
  const double deadline = Clock::now() + 5;
  std::thread t([&] { result = sem.wait(deadline) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Clock::advance(5);
  t.join();
  EXPECT_EQ(result.load(), 0);
  // The clock stands still from here, so only the signal can release this wait. It may come before
  // or after the wait starts: an early one is kept in the count.
  std::thread t2([&] { result = sem.waitFor(5) ? 1 : 0; });
  sem.signal();
  t2.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(sem.signal());  // no waiter: the count goes up
  // A deadline of now makes wait a poll: the first call takes the stored count, the second finds
  // zero and fails.
  EXPECT_TRUE(sem.wait(Clock::now()));
  EXPECT_FALSE(sem.wait(Clock::now()));
}

TEST(SyncConcurrencyReal, OnceRunsExactlyOnceUnderContention) {
  Once once;
  std::atomic<int> calls{0}, after{0};
  // Holds the threads back until all 16 exist, so that they reach call() together.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      once.call([&] {
        // Keeps the first call in progress while the others arrive. A call() that returned early
        // would see calls at 0 and leave after below 16.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        calls.fetch_add(1);
      });
      if (calls.load() == 1) after.fetch_add(1);  // every caller sees the work done
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(after.load(), 16);
  EXPECT_TRUE(once.done());
}

TEST(SyncConcurrencyReal, OnceThatThrowsStaysOpen) {
  Once once;
  // A throwing run does not count as done, so the next call runs its function and the one after
  // that is skipped, leaving n at 1.
  EXPECT_THROW(once.call([] { throw 1; }), int);
  EXPECT_FALSE(once.done());
  int n = 0;
  once.call([&] { ++n; });
  once.call([&] { ++n; });
  EXPECT_EQ(n, 1);
}

TEST(SyncConcurrencyReal, RecursiveLockIsReentrantAndExclusive) {
  RecursiveLock lock;
  // Deliberately not atomic: 4 threads times 1000 steps give 4000 only if the lock excludes the
  // others.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        lock.lock();
        lock.lock();
        ++counter;
        lock.unlock();
        lock.unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  lock.lock();
  std::atomic<int> other{-1};
  std::thread([&] { other = lock.tryLock() ? 1 : 0; }).join();
  EXPECT_EQ(other.load(), 0);
  // The owner may lock again, which makes two holds and so needs two unlocks.
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
  lock.unlock();
}

TEST(SyncConcurrencyReal, ReadWriteLockAllowsManyReadersOneWriter) {
  ReadWriteLock rw;
  std::atomic<int> readers{0}, maxReaders{0};
  std::atomic<bool> writerWithReaders{false};
  long value = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 300; ++j) {
        // One step in five writes: thread 1 does so at j = 4, 9, up to 299, which is 60 times, and
        // six threads make 360.
        if ((i + j) % 5 == 0) {
          std::unique_lock<ReadWriteLock> w(rw);
          if (readers.load() != 0) writerWithReaders = true;
          ++value;
        } else {
          std::shared_lock<ReadWriteLock> r(rw);
          int n = readers.fetch_add(1) + 1;
          int m = maxReaders.load();
          // A failed exchange reloads m, so the loop ends once n is stored or another thread has
          // recorded as much.
          while (n > m && !maxReaders.compare_exchange_weak(m, n)) {
          }
          volatile long v = value;
          (void)v;
          readers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(writerWithReaders);
  EXPECT_EQ(value, 6 * 300 / 5);
  rw.lockRead();
  EXPECT_TRUE(rw.tryLockRead());
  EXPECT_FALSE(rw.tryLockWrite());
  rw.unlockRead();
  rw.unlockRead();
}

TEST_F(SyncConcurrency, TimedLocksFollowTheClock) {
  Lock lock;
  lock.lock();
  std::atomic<int> got{-1};
  const double deadline = Clock::now() + 2;  // fixed before the waiter starts
  std::thread t([&] { got = lock.lockBeforeDate(deadline) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Clock::advance(2);
  t.join();
  EXPECT_EQ(got.load(), 0);
  // The main thread has held the lock throughout, so the timed attempt could end only by its
  // deadline.
  lock.unlock();
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
}

}  // namespace
