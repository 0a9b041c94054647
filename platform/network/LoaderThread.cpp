#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Perform.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Sync.h"
#include "platform/network/detail/LoaderThread.h"

namespace pf::detail {

std::shared_ptr<RunLoop> loaderRunLoop() {
  // Leaked with its thread, like the worker pool: loads may still be running
  // while the process exits.
  static std::shared_ptr<RunLoop>* loop = [] {
    auto* slot = new std::shared_ptr<RunLoop>();
    Semaphore ready;
    std::thread([slot, ready]() mutable {
      auto current = RunLoop::currentShared();
      // A source that is never signalled keeps the loop waiting for work.
      static auto keepAlive = RunLoopSource::make([] {});
      current->addSource(keepAlive, kDefaultRunLoopMode);
      *slot = current;
      ready.signal();
      for (;;) current->runMode(kDefaultRunLoopMode, kDistantFuture);
    }).detach();
    ready.wait();
    return slot;
  }();
  return *loop;
}

void performOnLoader(std::function<void()> block) {
  performOnRunLoop(loaderRunLoop(), std::move(block), false, {kDefaultRunLoopMode});
}

}  // namespace pf::detail
