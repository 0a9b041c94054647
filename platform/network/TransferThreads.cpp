#include "platform/network/detail/TransferThreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pf::detail {
namespace {

constexpr auto kIdleLife = std::chrono::seconds(5);

// One idle thread waiting for its next transfer.
struct IdleThread {
  std::condition_variable wake;
  std::function<void()> work;
};

struct TransferThreads {
  std::mutex mutex;
  std::vector<IdleThread*> idle;  // most recently idle last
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
    std::unique_lock<std::mutex> lock(all.mutex);
    all.idle.push_back(&self);
    if (!self.wake.wait_for(lock, kIdleLife, [&] { return static_cast<bool>(self.work); })) {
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
    std::lock_guard<std::mutex> lock(all.mutex);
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
