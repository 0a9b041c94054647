#pragma once

// Crash-point sweeps through the fault-injecting Env: an operation runs once
// to count its host calls, then again once per crash point n (every call after
// the nth fails and no further byte reaches the disk), each time on a fresh
// setup. After each run `check` looks at what the crash left, with the host's
// own Env back in place.

#include <functional>
#include <string>

namespace lwtest {

struct CrashPoint {
  int step;              // calls that ran before the crash
  std::string lastCall;  // the journal line of the last call that ran
};

void forEachCrashPoint(const std::function<void()>& setup, const std::function<void()>& operation,
                       const std::function<void(const CrashPoint&)>& check);

}  // namespace lwtest
