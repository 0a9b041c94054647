#pragma once

// The opening-dialog watch of the check-in URL on systems whose
// application object opens URLs without a completion handler. It follows
// the app's life-cycle notifications to learn whether the user let the
// client app open: a will-resign-active starts it; a did-enter-background
// means the client app (or the home screen) took over and ends it; a
// did-become-active after the dialog gives the user one second to choose:
// a will-resign-active within it is the choice to open, the timer firing
// (or coming back active again, through the task switcher) is a refusal,
// reported once through the handler. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/Timer.h"
#include "platform/runtime/Object.h"

class LWOpeningWatch : public std::enable_shared_from_this<LWOpeningWatch> {
 public:
  static constexpr double kChoiceSeconds = 1.0;

  explicit LWOpeningWatch(std::function<void()> refused) : refused_(std::move(refused)) {}
  ~LWOpeningWatch();

  // Starts watching for the opening's will-resign-active.
  void begin();
  // Stops every observation and the timer.
  void cancel();
  bool isWatching() const { return !tokens_.empty() || timer_; }

 private:
  enum class Step { OpeningStarted, DialogDismissed, UserChoseToOpen, Refused, Ended };
  struct Watch {
    const char* notification;
    Step step;
  };
  void watch(std::vector<Watch> watches);
  void take(Step step);
  void stopObserving();

  std::function<void()> refused_;
  std::vector<pf::Id> tokens_;
  std::shared_ptr<pf::Timer> timer_;
};
