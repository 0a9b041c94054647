/*
 * Measures the operation with one uninterrupted run, then repeats it with the stop point moved
 * from 0 up to the measured number of calls.
 */
#include "tests/support/CrashPoints.h"

#include "platform/host/FaultInjectingEnv.h"

namespace lwtest {

void forEachCrashPoint(const std::function<void()>& setup, const std::function<void()>& operation,
                       const std::function<void(const CrashPoint&)>& check) {
  setup();
  int total = 0;
  {
    pf::FaultInjectingEnv counter;
    pf::ScopedEnv use(counter);
    operation();
    total = counter.steps();
  }
  // If the counting run took 3 steps, this makes four runs, with n from 0 to 3.
  for (int n = 0; n <= total; ++n) {
    setup();
    CrashPoint point{n, n == 0 ? "nothing" : "the last call"};
    {
      pf::FaultInjectingEnv env;
      pf::ScopedEnv use(env);
      env.stopAfter(n);
      operation();
      auto journal = env.journal();
      // The journal counts from 0, so a stop after 3 calls reads journal[2]; a shorter journal
      // leaves the placeholder text.
      if (n > 0 && static_cast<std::size_t>(n) <= journal.size())
        point.lastCall = journal[static_cast<std::size_t>(n - 1)];
    }
    check(point);
  }
}

}  // namespace lwtest
