#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"

namespace pf {

class RunLoop;

// A run-loop timer (one-shot or repeating). A run loop keeps a scheduled
// timer alive until it is invalidated; a one-shot timer invalidates itself
// after it fired. Tolerance is recorded but ignored. Thread-safe.
//
// A repeating timer that finds itself late (real time jumped past several
// intervals) fires once and moves to the next interval boundary after now;
// under virtual time Clock::advance steps through every boundary, so it fires
// once per interval.
class PF_EXPORT Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;

  // A timer that is not scheduled yet; add it with RunLoop::addTimer.
  // Intervals of 0 or less become 0.1 ms (as the OS does).
  static std::shared_ptr<Timer> make(double fireDate, double interval, bool repeats, Callback callback);
  // A timer that fires `seconds` from now, not scheduled yet.
  static std::shared_ptr<Timer> makeAfter(double seconds, bool repeats, Callback callback);
  // A timer scheduled on the current thread's run loop in `mode` (the
  // default mode unless given).
  static std::shared_ptr<Timer> scheduled(double seconds, bool repeats, Callback callback,
                                          const std::string& mode = {});

  // Stops the timer for good and removes it from its run loop. Any thread.
  void invalidate();
  bool isValid() const;
  // Runs the callback now; a one-shot timer is invalidated afterwards. The
  // schedule of a repeating timer is not changed.
  void fire();

  double fireDate() const;
  void setFireDate(double date);
  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  double tolerance() const;
  void setTolerance(double seconds);

  // Free slot for whoever wraps the timer (the object runtime keeps its
  // target and user info here).
  std::shared_ptr<void> userInfo;

  Timer(double fireDate, double interval, bool repeats, Callback callback);

 private:
  friend class RunLoop;
  // Called by the run loop: fires when due. Returns true when it fired.
  bool fireIfDue(double now);
  // Valid and not a one-shot timer inside its own callback; with its fire date.
  bool armed(double* fireDate) const;
  void attach(const std::shared_ptr<RunLoop>& loop);

  mutable Mutex m_;
  double fireDate_ PF_GUARDED_BY(m_);
  const double interval_;
  const bool repeats_;
  double tolerance_ PF_GUARDED_BY(m_) = 0;
  bool valid_ PF_GUARDED_BY(m_) = true;
  bool firing_ PF_GUARDED_BY(m_) = false;  // a one-shot timer in its callback
  Callback callback_ PF_GUARDED_BY(m_);
  std::weak_ptr<RunLoop> loop_ PF_GUARDED_BY(m_);
};

}  // namespace pf
