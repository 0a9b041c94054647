#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/Export.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Date.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Selector.h"

namespace pf {

class Class;
class RunLoop;

// The runtime class "NSTimer": a run-loop timer (Timer.h) that sends a
// selector to a target, or runs a block, on the platform clock.
//
// As on the OS, a scheduled timer is kept by its run loop until it is
// invalidated (a one-shot timer invalidates itself after it fired), and the
// timer keeps its target and user info until then. The target gets the
// selector through "performSelector:withObject:" with the timer when the
// selector takes an argument, else through "performSelector:".
class PF_EXPORT TimerObject : public Object {
 public:
  TimerObject() = default;
  ~TimerObject() override;
  static Class* runtimeClass();

  // Adds a timer not yet scheduled to LOOP in MODE (what NSRunLoop's
  // addTimer:forMode: does); ignored once scheduled or invalid.
  void scheduleOn(RunLoop& loop, const std::string& mode);
  void scheduleOnCurrentRunLoop(const std::string& mode);

  // The native state, used by the class's methods.
  void setUp(double fireDate, double interval, bool repeats, Id target, Sel selector, Id userInfo,
             std::function<void(const Id&)> block);
  std::shared_ptr<Timer> timer() const;
  Id userInfo() const;
  void invalidateNow();

 private:
  void fired(Timer& timer);

  mutable Mutex mutex_;
  std::shared_ptr<Timer> timer_ PF_GUARDED_BY(mutex_);
  Id target_ PF_GUARDED_BY(mutex_);
  Sel selector_ PF_GUARDED_BY(mutex_) = nullptr;
  Id userInfo_ PF_GUARDED_BY(mutex_);
  std::function<void(const Id&)> block_ PF_GUARDED_BY(mutex_);
  Id keptByRunLoop_ PF_GUARDED_BY(mutex_);  // this object while scheduled and valid
};

}  // namespace pf

namespace pf::msg::NSTimer {
using TargetFactory = Id(double interval, const Id& target, Sel selector, const Id& userInfo, bool repeats);
using BlockFactory = Id(double interval, bool repeats, std::function<void(const Id& timer)> block);
inline constinit const ClassMessage<TargetFactory> scheduledTimerWithTimeInterval{
    "scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:"};
inline constinit const ClassMessage<TargetFactory> timerWithTimeInterval{
    "timerWithTimeInterval:target:selector:userInfo:repeats:"};
inline constinit const ClassMessage<BlockFactory> scheduledTimerWithBlock{
    "scheduledTimerWithTimeInterval:repeats:block:"};
inline constinit const ClassMessage<BlockFactory> timerWithBlock{"timerWithTimeInterval:repeats:block:"};
// Not scheduled; fires first at the date, then every interval when repeating.
inline constinit const Message<Id(const Date& fireDate, double interval, const Id& target, Sel selector,
                                  const Id& userInfo, bool repeats)>
    initWithFireDate{"initWithFireDate:interval:target:selector:userInfo:repeats:"};
inline constinit const Message<void()> invalidate{"invalidate"};
inline constinit const Message<bool()> isValid{"isValid"};
// Sends the selector now; a one-shot timer is invalidated afterwards.
inline constinit const Message<void()> fire{"fire"};
inline constinit const Message<Id()> userInfo{"userInfo"};
inline constinit const Message<Date()> fireDate{"fireDate"};
inline constinit const Message<void(const Date&)> setFireDate{"setFireDate:"};
inline constinit const Message<double()> timeInterval{"timeInterval"};
inline constinit const Message<double()> tolerance{"tolerance"};
inline constinit const Message<void(double)> setTolerance{"setTolerance:"};
}  // namespace pf::msg::NSTimer

namespace pf {

// The runtime class "NSRunLoop": the object of one thread's run loop, enough
// to schedule timers on it.
class PF_EXPORT RunLoopObject : public Object {
 public:
  RunLoopObject() = default;
  explicit RunLoopObject(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}
  static Class* runtimeClass();
  RunLoop* loop() const { return loop_.get(); }  // null for a bare allocated object

 private:
  std::shared_ptr<RunLoop> loop_;
};

}  // namespace pf

namespace pf::msg::NSRunLoop {
inline constinit const ClassMessage<Id()> mainRunLoop{"mainRunLoop"};
inline constinit const ClassMessage<Id()> currentRunLoop{"currentRunLoop"};
// The mode is a run-loop mode name (kDefaultRunLoopMode, kCommonModes, ...).
inline constinit const Message<void(const Id& timer, const std::string& mode)> addTimerForMode{"addTimer:forMode:"};
}  // namespace pf::msg::NSRunLoop
