/*
 * Holds the state of a run-loop timer and decides when its callback runs. fireIfDue is the
 * scheduled path: it moves a repeating timer to its next date, or marks a one-shot timer as
 * firing, before it runs the callback, while fire runs the callback by hand and leaves the date
 * alone. m_ guards the changing state but is released before callbacks and run-loop calls, so a
 * callback may call the timer's own methods. Invalidation is final, since valid_ never becomes
 * true again.
 */
#include "platform/dispatch/Timer.h"

#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"

namespace pf {

namespace {
constexpr double kMinInterval = 0.0001;
}

Timer::Timer(double fireDate, double interval, bool repeats, Callback callback)
    : fireDate_(fireDate),
      interval_(interval <= 0 ? kMinInterval : interval),
      repeats_(repeats),
      callback_(std::move(callback)) {}

std::shared_ptr<Timer> Timer::make(double fireDate, double interval, bool repeats, Callback callback) {
  return std::make_shared<Timer>(fireDate, interval, repeats, std::move(callback));
}

std::shared_ptr<Timer> Timer::makeAfter(double seconds, bool repeats, Callback callback) {
  double interval = seconds <= 0 ? kMinInterval : seconds;
  return make(Clock::now() + interval, interval, repeats, std::move(callback));
}

std::shared_ptr<Timer> Timer::scheduled(double seconds, bool repeats, Callback callback, const std::string& mode) {
  auto t = makeAfter(seconds, repeats, std::move(callback));
  RunLoop::current().addTimer(t, mode.empty() ? kDefaultRunLoopMode : mode);
  return t;
}

void Timer::invalidate() {
  std::shared_ptr<RunLoop> loop;
  Callback dropped;
  {
    MutexLock g(m_);
    if (!valid_) return;
    valid_ = false;
    dropped = std::move(callback_);  // releases what the callback holds (outside the lock)
    callback_ = nullptr;
    loop = loop_.lock();
  }
  if (loop) loop->removeTimer(this);
}

bool Timer::isValid() const {
  MutexLock g(m_);
  return valid_;
}

void Timer::fire() {
  auto self = shared_from_this();
  Callback cb;
  {
    MutexLock g(m_);
    if (!valid_) return;
    // A copy, so that invalidate called from inside the callback can clear callback_ without
    // destroying the function that is running.
    cb = callback_;
  }
  if (cb) cb(*this);
  if (!repeats_) invalidate();
}

bool Timer::fireIfDue(double now) {
  auto self = shared_from_this();
  Callback cb;
  {
    MutexLock g(m_);
    if (!valid_ || firing_ || fireDate_ > now) return false;
    if (repeats_) {
      fireDate_ += interval_;
      // With date 10, interval 2 and now 15, the date becomes 12, then 12 + ceil(3 / 2) * 2 = 16.
      // With now 16 the same sum gives 16, which is not after now, so the last step makes it 18.
      if (fireDate_ <= now) {
        // Late: skip the missed intervals, fire once.
        fireDate_ += std::ceil((now - fireDate_) / interval_) * interval_;
        if (fireDate_ <= now) fireDate_ += interval_;
      }
    } else {
      // Keeps a run loop nested in the callback from firing this timer again, as its date is still
      // in the past.
      firing_ = true;
    }
    cb = callback_;
  }
  if (cb) {
    try {
      cb(*this);
    } catch (...) {
      if (!repeats_) invalidate();  // a one-shot timer is spent even when its callback throws
      throw;
    }
  }
  if (!repeats_) {
    bool rearmed;
    {
      MutexLock g(m_);
      rearmed = !firing_;  // setFireDate from the callback keeps a one-shot timer
      firing_ = false;
    }
    if (!rearmed) invalidate();
  }
  return true;
}

bool Timer::armed(double* fireDate) const {
  MutexLock g(m_);
  *fireDate = fireDate_;
  return valid_ && !firing_;
}

double Timer::fireDate() const {
  MutexLock g(m_);
  return fireDate_;
}

void Timer::setFireDate(double date) {
  std::shared_ptr<RunLoop> loop;
  {
    MutexLock g(m_);
    fireDate_ = date;
    if (!repeats_) firing_ = false;
    loop = loop_.lock();
  }
  // The loop may be sleeping until the old date.
  if (loop) loop->wakeUp();
}

double Timer::tolerance() const {
  MutexLock g(m_);
  return tolerance_;
}

void Timer::setTolerance(double seconds) {
  MutexLock g(m_);
  tolerance_ = seconds < 0 ? 0 : seconds;
}

void Timer::attach(const std::shared_ptr<RunLoop>& loop) {
  MutexLock g(m_);
  loop_ = loop;
}

}  // namespace pf
