#include "platform/network/detail/TransferThreads.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/base/ThreadAnnotations.h"

namespace pf::detail {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(5);

// One idle thread waiting for its next transfer.
struct IdleThread {
  CondVar wake;
  std::function<void()> work;  // guarded by the threads' mutex
};

struct TransferThreads {
  Mutex mutex;
  std::vector<IdleThread*> idle PF_GUARDED_BY(mutex);  // most recently idle last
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
    if (!self.wake.wait_for(lock, kIdleLife, [&]() PF_REQUIRES(all.mutex) { return static_cast<bool>(self.work); })) {
      std::erase(all.idle, &self);
      return;
    }
    work.swap(self.work);
  }
}

}  // namespace

void runOnTransferThread(std::function<void()> work) {
  TransferThreads& all = threads();
  {
    MutexLock lock(all.mutex);
    if (!all.idle.empty()) {
      IdleThread* thread = all.idle.back();
      all.idle.pop_back();
      thread->work = std::move(work);
      // Notified under the lock: once it is released the thread may run its
      // work, go idle again and end.
      thread->wake.notify_one();
      return;
    }
  }
  std::thread(threadLoop, std::move(work)).detach();
}

}  // namespace pf::detail
