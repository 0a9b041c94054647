#include "platform/dispatch/MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace pf {
namespace {

std::atomic<long> gMainTid{0};

long currentTid() {
  thread_local long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

// Claims the initial thread when the library is loaded by it.
[[maybe_unused]] const bool gClaimedAtLoad = [] {
  if (currentTid() == static_cast<long>(::getpid())) mainThreadInit();
  return true;
}();

}  // namespace

bool mainThreadInit() {
  long expected = 0;
  long me = currentTid();
  gMainTid.compare_exchange_strong(expected, me);
  return gMainTid.load() == me;
}

bool isMainThread() {
  long main = gMainTid.load(std::memory_order_relaxed);
  if (main == 0) return currentTid() == static_cast<long>(::getpid());
  return main == currentTid();
}

}  // namespace pf
