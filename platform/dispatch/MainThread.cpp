/*
 * Records one thread id as the main thread and compares callers against it; the id leaves 0 at
 * most once.
 */
#include "platform/dispatch/MainThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace pf {

long detail::currentThreadId() {
  thread_local long tid = static_cast<long>(::syscall(SYS_gettid));
  return tid;
}

namespace {

std::atomic<long> gMainTid{0};

// Claims the initial thread when the library is loaded by it.
[[maybe_unused]] const bool gClaimedAtLoad = [] {
  // On Linux the initial thread's id equals the process id.
  if (detail::currentThreadId() == static_cast<long>(::getpid())) mainThreadInit();
  return true;
}();

}  // namespace

bool mainThreadInit() {
  long expected = 0;
  long me = detail::currentThreadId();
  // When another thread has claimed already, the exchange fails and its id stays.
  gMainTid.compare_exchange_strong(expected, me);
  return gMainTid.load() == me;
}

bool isMainThread() {
  long main = gMainTid.load(std::memory_order_relaxed);
  if (main == 0) return detail::currentThreadId() == static_cast<long>(::getpid());
  return main == detail::currentThreadId();
}

}  // namespace pf
