#pragma once

// The first first-unlock key against a stop. The listener of the key master
// answers the first-unlock notice under a lock of its own, and a stop locks
// the key master while holding that lock. HOLD takes the listener's lock and
// runs its argument under it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "keys/keymaster/LWKeymaster.h"
#include "platform/foundation/Bytes.h"

namespace keystest {

// One thread holds the listener's lock and locks the key master once the key
// has arrived; another hands the key over meanwhile, so the notice waits for
// that lock. Ends the process when the two wait for each other.
template <class Hold>
void raceFirstUnlockAgainstAStop(LWKeymaster& km, pf::ByteView firstUnlockKey, Hold hold) {
  std::promise<void> listenerHeld, stopped;
  std::thread stop([&] {
    hold([&] {
      listenerHeld.set_value();
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!km.haveFirstUnlockKey() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      km.lock();
    });
    stopped.set_value();
  });
  std::thread arrival([&] {
    listenerHeld.get_future().wait();
    km.receiveFirstUnlockKey(firstUnlockKey);
  });
  if (stopped.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the stop and the first-unlock notice wait for each other";
    std::_Exit(1);  // both threads are stuck for good
  }
  stop.join();
  arrival.join();
}

}  // namespace keystest
