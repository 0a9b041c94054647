#include "platform/network/detail/TransferThreads.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/ThreadAnnotations.h"

namespace pf::detail {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(5);
// A thread that has just finished a transfer first waits this long awake
// (yielding its processor to anyone who wants it) before it sleeps. Waking a
// sleeping thread, and the idle processor it lands on, costs far more than a
// small request's own work; requests tend to follow each other, and the next
// one then starts at once. Only one idle thread waits awake at a time.
constexpr auto kAwakeWait = std::chrono::milliseconds(2);

// One idle thread waiting for its next transfer.
struct IdleThread {
  CondVar wake;
  std::function<void()> work;       // guarded by the threads' mutex
  std::atomic<bool> handed{false};  // work was set, for a thread waiting awake
};

struct TransferThreads {
  Mutex mutex;
  std::vector<IdleThread*> idle PF_GUARDED_BY(mutex);  // most recently idle last
  IdleThread* awake PF_GUARDED_BY(mutex) = nullptr;    // the one waiting awake
};

// Leaked with its threads, like the loader thread: transfers may still run
// while the process exits.
TransferThreads& threads() {
  static auto* t = new TransferThreads();
  return *t;
}

void threadLoop(std::function<void()> work) {
  TransferThreads& all = threads();
  IdleThread self;
  for (;;) {
    work();
    work = nullptr;
    MutexLock lock(all.mutex);
    all.idle.push_back(&self);
    if (!all.awake) {
      all.awake = &self;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kAwakeWait;
      while (!self.handed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lock.lock();
      if (all.awake == &self) all.awake = nullptr;
    }
    if (!self.wake.wait_for(lock, kIdleLife, [&]() PF_REQUIRES(all.mutex) { return static_cast<bool>(self.work); })) {
      std::erase(all.idle, &self);
      return;
    }
    work.swap(self.work);
    self.handed.store(false, std::memory_order_relaxed);
  }
}

}  // namespace

void runOnTransferThread(std::function<void()> work) {
  TransferThreads& all = threads();
  {
    MutexLock lock(all.mutex);
    if (!all.idle.empty()) {
      // The thread waiting awake starts at once; others have to wake first.
      IdleThread* thread = all.awake ? all.awake : all.idle.back();
      std::erase(all.idle, thread);
      if (all.awake == thread) all.awake = nullptr;
      thread->work = std::move(work);
      thread->handed.store(true, std::memory_order_release);
      // Notified under the lock: once it is released the thread may run its
      // work, go idle again and end.
      thread->wake.notify_one();
      return;
    }
  }
  std::thread(threadLoop, std::move(work)).detach();
}

}  // namespace pf::detail
