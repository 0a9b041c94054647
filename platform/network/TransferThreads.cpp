#include "platform/network/detail/TransferThreads.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/AwakeWait.h"
#include "platform/base/ThreadAnnotations.h"

namespace pf::detail {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(5);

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
      waitAwake(self.handed);  // the one idle thread that does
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
