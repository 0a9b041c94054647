#pragma once

// A thread about to sleep for want of work can first wait a moment awake.
// Waking a sleeping thread, and the idle processor it lands on, costs far
// more than a short piece of work; work tends to follow work, and the thread
// waiting awake then starts it at once. A pool lets one thread at a time
// wait this way, and yields the processor to anyone who wants it meanwhile.

#include <atomic>
#include <chrono>
#include <thread>

namespace pf {

inline constexpr auto kAwakeWait = std::chrono::milliseconds(2);

// Yields until HANDED is set or kAwakeWait has passed; true when it was set.
inline bool waitAwake(const std::atomic<bool>& handed) {
  const auto until = std::chrono::steady_clock::now() + kAwakeWait;
  while (!handed.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace pf
