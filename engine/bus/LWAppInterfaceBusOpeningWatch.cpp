/*
 * Infers from app state notifications whether the user refused the system's dialog for opening a
 * URL. It runs as a small state machine: each step drops the observers of the one before, then
 * registers for the notifications that can follow. Entering the background ends the watch
 * silently; becoming active and staying so reports a refusal.
 */
#include "engine/bus/detail/LWOpeningWatch.h"

#include "platform/app/Application.h"
#include "platform/app/NotificationCenter.h"

LWOpeningWatch::~LWOpeningWatch() { cancel(); }

void LWOpeningWatch::begin() {
  cancel();
  watch({{pf::UIApplicationWillResignActiveNotification, Step::OpeningStarted}});
}

void LWOpeningWatch::cancel() {
  stopObserving();
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void LWOpeningWatch::stopObserving() {
  auto center = pf::NotificationCenter::defaultCenter();
  for (const pf::Id& token : tokens_) {
    if (center) center->removeObserver(token);
  }
  tokens_.clear();
}

void LWOpeningWatch::watch(std::vector<Watch> watches) {
  auto center = pf::NotificationCenter::defaultCenter();
  if (!center) return;
  // Held weakly so that the observers do not keep the watch alive; the object must be owned by a
  // shared_ptr.
  std::weak_ptr<LWOpeningWatch> weak = weak_from_this();
  for (const Watch& w : watches) {
    const Step step = w.step;
    tokens_.push_back(center->addObserver(w.notification, nullptr, nullptr, [weak, step](const pf::Id&) {
      if (auto self = weak.lock()) self->take(step);
    }));
  }
}

void LWOpeningWatch::take(Step step) {
  // The notifications of a step are alternatives: once one arrives, the others must not fire.
  stopObserving();
  switch (step) {
    case Step::OpeningStarted:
      watch({{pf::UIApplicationDidEnterBackgroundNotification, Step::Ended},
             {pf::UIApplicationDidBecomeActiveNotification, Step::DialogDismissed}});
      break;
    case Step::DialogDismissed: {
      std::weak_ptr<LWOpeningWatch> weak = weak_from_this();
      // Closing the dialog looks the same for both choices. Opening makes the app resign active
      // again soon; if kChoiceSeconds pass without that, it was a refusal.
      timer_ = pf::Timer::scheduled(kChoiceSeconds, false, [weak](pf::Timer&) {
        if (auto self = weak.lock()) self->take(Step::Refused);
      });
      watch({{pf::UIApplicationWillResignActiveNotification, Step::UserChoseToOpen}});
      break;
    }
    case Step::UserChoseToOpen:
      // Otherwise the timer could still report a refusal while the app is being left.
      if (timer_) timer_->invalidate();
      timer_.reset();
      watch({{pf::UIApplicationDidEnterBackgroundNotification, Step::Ended},
             {pf::UIApplicationDidBecomeActiveNotification, Step::Refused}});
      break;
    case Step::Refused: {
      // Cancelled before the callback, so that a new watch begun inside it is not torn down
      // afterwards.
      cancel();
      std::function<void()> refused = refused_;
      if (refused) refused();
      break;
    }
    case Step::Ended: cancel(); break;
  }
}
