/*
 * Exposes native timers and run loops to the object runtime as the classes NSTimer and NSRunLoop.
 * A factory or initialiser goes through setUp, which creates the native Timer; scheduleOn then
 * adds it to a run loop, and each firing comes back through fired, which runs the block or
 * messages the target. While scheduled, the object holds a reference to itself, so it lives on
 * without outside owners until invalidateNow breaks that cycle. mutex_ guards the fields and is
 * released before run loops, blocks or targets are called.
 */
#include "platform/dispatch/TimerObject.h"

#include <algorithm>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

namespace tm = msg::NSTimer;

// Returns null when the allocated object is not a TimerObject. An interval of 0 or less gives a
// first date that is already due, while Timer raises the repeat interval itself to its minimum.
std::shared_ptr<TimerObject> makeTimer(Class* cls, double interval, bool repeats, Id target, Sel selector, Id userInfo,
                                       std::function<void(const Id&)> block) {
  auto timer = objectAs<TimerObject>(msg::NSObject::alloc(cls));
  if (timer)
    timer->setUp(Clock::now() + interval, interval, repeats, std::move(target), selector, std::move(userInfo),
                 std::move(block));
  return timer;
}

Id scheduled(std::shared_ptr<TimerObject> timer) {
  if (timer) timer->scheduleOnCurrentRunLoop(kDefaultRunLoopMode);
  return timer;
}

// One colon: the method takes the timer.
bool takesArgument(Sel selector) { return std::count(selName(selector).begin(), selName(selector).end(), ':') == 1; }

}  // namespace

// A timer that was never scheduled has no reference to itself and can end here while still valid.
TimerObject::~TimerObject() {
  if (timer_) timer_->invalidate();
}

void TimerObject::setUp(double fireDate, double interval, bool repeats, Id target, Sel selector, Id userInfo,
                        std::function<void(const Id&)> block) {
  if (timer()) invalidateNow();  // initialised again: the old timer goes
  // Weak, because this object owns the timer and the timer owns the callback; a strong reference
  // would form a cycle even for a timer that is never scheduled.
  WeakId weakSelf = retain(this);
  auto timer = Timer::make(fireDate, interval, repeats, [weakSelf](Timer& t) {
    if (auto self = objectAs<TimerObject>(weakSelf.lock())) self->fired(t);
  });
  MutexLock lock(mutex_);
  timer_ = std::move(timer);
  target_ = std::move(target);
  selector_ = selector;
  userInfo_ = std::move(userInfo);
  block_ = std::move(block);
}

void TimerObject::scheduleOnCurrentRunLoop(const std::string& mode) { scheduleOn(RunLoop::current(), mode); }

void TimerObject::scheduleOn(RunLoop& loop, const std::string& mode) {
  std::shared_ptr<Timer> timer;
  {
    MutexLock lock(mutex_);
    // keptByRunLoop_ doubles as the scheduled mark, so a second call, even with another loop or
    // mode, does nothing. Setting the object up again clears it through invalidateNow.
    if (!timer_ || keptByRunLoop_ || !timer_->isValid()) return;
    keptByRunLoop_ = retain(this);
    timer = timer_;
  }
  loop.addTimer(timer, mode);
}

std::shared_ptr<Timer> TimerObject::timer() const {
  MutexLock lock(mutex_);
  return timer_;
}

Id TimerObject::userInfo() const {
  MutexLock lock(mutex_);
  return userInfo_;
}

void TimerObject::fired(Timer& timer) {
  // Invalidating from the method drops keptByRunLoop_, which may be the last other reference; this
  // one keeps the object alive until the call ends.
  Id self = retain(this);
  Id target;
  Sel selector;
  std::function<void(const Id&)> block;
  {
    MutexLock lock(mutex_);
    // Copies keep the target and block alive during the call, even when the method invalidates the
    // timer and clears the fields.
    target = target_;
    selector = selector_;
    block = block_;
  }
  // A one-shot timer is spent afterwards, also when the method throws, unless
  // the method gave it a new fire date.
  const double scheduledFor = timer.fireDate();
  // The destructor does the work so that it runs on a normal return and on an exception alike. If
  // the timer was due at 100 and the method moved it to 105, the dates differ and no invalidate is
  // sent; setting 100 again counts as no change. Repeating timers are left alone.
  struct Spend {
    Timer& timer;
    const Id& self;
    double scheduledFor;
    ~Spend() {
      if (!timer.repeats() && timer.fireDate() == scheduledFor) tm::invalidate(self);
    }
  } spend{timer, self, scheduledFor};
  // A block wins over a target. With neither, a firing does nothing except spend a one-shot timer.
  if (block) {
    block(self);
  } else if (target && selector) {
    // Exactly one colon passes the timer; a selector with none, or with two or more, is sent
    // without an argument.
    if (takesArgument(selector)) msg::NSObject::performSelectorWithObject(target, selector, self);
    else msg::NSObject::performSelector(target, selector);
  }
}

// Ends the timer and lets go of everything it kept. timer_ itself stays set, so isValid and
// fireDate still answer afterwards. keptByRunLoop_ may hold the last reference to this object, so
// no member may be touched once the released array is gone.
void TimerObject::invalidateNow() {
  Id released[3];  // dropped after the lock: the target may end with them
  std::shared_ptr<Timer> timer;
  {
    MutexLock lock(mutex_);
    timer = timer_;
    released[0] = std::move(target_);
    released[1] = std::move(userInfo_);
    released[2] = std::move(keptByRunLoop_);
    block_ = nullptr;
  }
  if (timer) timer->invalidate();
}

Class* TimerObject::runtimeClass() {
  // Built on the first call and shared by later ones; the initialisation of a function's static is
  // thread-safe.
  static Class* cls =
      ClassBuilder("NSTimer")
          .native<TimerObject>()
          .method(
              tm::scheduledTimerWithTimeInterval,
              [](Class* cls, Sel, double interval, const Id& target, Sel selector, const Id& info, bool repeats) -> Id {
                return scheduled(makeTimer(cls, interval, repeats, target, selector, info, nullptr));
              })
          .method(tm::timerWithTimeInterval,
                  [](Class* cls, Sel, double interval, const Id& target, Sel selector, const Id& info,
                     bool repeats) -> Id { return makeTimer(cls, interval, repeats, target, selector, info, nullptr); })
          .method(tm::scheduledTimerWithBlock,
                  [](Class* cls, Sel, double interval, bool repeats, std::function<void(const Id&)> block) -> Id {
                    return scheduled(makeTimer(cls, interval, repeats, nullptr, nullptr, nullptr, std::move(block)));
                  })
          .method(tm::timerWithBlock,
                  [](Class* cls, Sel, double interval, bool repeats, std::function<void(const Id&)> block) -> Id {
                    return makeTimer(cls, interval, repeats, nullptr, nullptr, nullptr, std::move(block));
                  })
          .method(tm::initWithFireDate,
                  [](TimerObject* self, Sel, const Date& date, double interval, const Id& target, Sel selector,
                     const Id& info, bool repeats) -> Id {
                    // The first date is taken as given, without adding the interval as the
                    // factories do. The timer is not scheduled.
                    self->setUp(date.secondsSince1970, interval, repeats, target, selector, info, nullptr);
                    return retain(self);
                  })
          .method(tm::invalidate, [](TimerObject* self, Sel) { self->invalidateNow(); })
          .method(tm::isValid,
                  [](TimerObject* self, Sel) {
                    // An object allocated but not yet initialised has no native timer, so it reads
                    // as invalid here, and the accessors below fall back to zero.
                    auto timer = self->timer();
                    return timer && timer->isValid();
                  })
          .method(tm::fire,
                  [](TimerObject* self, Sel) {
                    // Takes the same path as a scheduled firing, through the native callback into
                    // fired.
                    if (auto timer = self->timer(); timer && timer->isValid()) timer->fire();
                  })
          .method(tm::userInfo, [](TimerObject* self, Sel) { return self->userInfo(); })
          .method(tm::fireDate,
                  [](TimerObject* self, Sel) {
                    auto timer = self->timer();
                    return Date{timer ? timer->fireDate() : 0};
                  })
          .method(tm::setFireDate,
                  [](TimerObject* self, Sel, const Date& date) {
                    if (auto timer = self->timer()) timer->setFireDate(date.secondsSince1970);
                  })
          .method(tm::timeInterval,
                  [](TimerObject* self, Sel) {
                    auto timer = self->timer();
                    // A one-shot timer reports 0 whatever interval it was made with: 5 seconds
                    // reads as 5.0 only when the timer repeats.
                    return timer && timer->repeats() ? timer->timeInterval() : 0.0;
                  })
          .method(tm::tolerance,
                  [](TimerObject* self, Sel) {
                    auto timer = self->timer();
                    return timer ? timer->tolerance() : 0.0;
                  })
          .method(tm::setTolerance,
                  [](TimerObject* self, Sel, double seconds) {
                    if (auto timer = self->timer()) timer->setTolerance(seconds);
                  })
          .build();
  return cls;
}

Class* RunLoopObject::runtimeClass() {
  namespace rl = msg::NSRunLoop;
  static Class* cls =
      ClassBuilder("NSRunLoop")
          .native<RunLoopObject>()
          .method(rl::mainRunLoop,
                  [](Class* cls, Sel) -> Id { return makeOf<RunLoopObject>(cls, RunLoop::mainShared()); })
          .method(rl::currentRunLoop,
                  [](Class* cls, Sel) -> Id { return makeOf<RunLoopObject>(cls, RunLoop::currentShared()); })
          .method(rl::addTimerForMode,
                  [](RunLoopObject* self, Sel, const Id& timer, const std::string& mode) {
                    auto* t = objectAs<TimerObject>(timer.get());
                    // Ignores an object that is not a TimerObject, and a run-loop object that was
                    // allocated without a loop.
                    if (t && self->loop()) t->scheduleOn(*self->loop(), mode);
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSTimer", &TimerObject::runtimeClass);
PF_REGISTER_CLASS("NSRunLoop", &RunLoopObject::runtimeClass);

}  // namespace pf
