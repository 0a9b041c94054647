// The engine's check-in road: when a check-in starts and with which
// parameters, the check-in timer, the out-of-touch limits, the retire paths,
// the Guided Access refusal and the device-lock check-in.

#include <cmath>

#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/bus/NSBundle+Lanternway.h"
#include "engine/core/LWCheckinSchedule.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keymaster/LWKeymasterDelegate.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/Tools/LWBase64.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/ProcessInfo.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
using Self = Lanternway_impl;

namespace {

// Bit in clientCapabilities(). evaluateCheckinTimer treats locked keys as a reason to authenticate
// early only when it is set.
constexpr std::int32_t kCapabilitySecureFileIO = 1;

// Rounds down, so 1700.9 becomes 1700. A clock at or below zero gives 0, because converting a
// negative double to an unsigned type is undefined.
std::uint64_t nowInWholeSeconds() {
  const double now = std::floor(pf::Clock::now());
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

bool applicationIsActive() {
  auto app = pf::Application::shared();
  return app && app->state() == pf::ApplicationState::Active;
}

// Leaves the key out when there is no value, so the receiver sees an absent entry and not an empty
// one.
void setIfPresent(pf::PlistDictionary& parameters, const char* key, std::optional<pf::Plist> value) {
  if (value) parameters.set(key, std::move(*value));
}

}  // namespace

// --- Check-in ----------------------------------------------------------------

std::optional<std::string> Lanternway_impl::encodedActivity() {
  // Packs the activity, seals it under the pasteboard key and encodes it as text. A missing key,
  // missing data or a failed seal gives no value, so the activity is never sent unsealed from
  // here. Past the next line activityLogger_ is known to exist, since the key came from it.
  std::shared_ptr<const pf::SecretBytes> key = activityLogger_ ? activityLogger_->activityPasteboardKey() : nullptr;
  if (!key) return std::nullopt;
  std::optional<pf::Bytes> packed = activityLogger_->clientPackedActivityData();
  if (!packed) return std::nullopt;
  std::optional<LWSealedBytes> sealed = LWAES256GCMEncryptBundle(key->view(), *packed);
  if (!sealed) return std::nullopt;
  return qvlwBase64Encode(pf::ByteView(*sealed));
}

bool Lanternway_impl::doCheckin(bool waiting, bool force) {
  pf::Synchronized guard(this);
  // The Guided Access refusal applies to apps without a wrapper version. It comes before the
  // attempt is recorded, so a refused check-in does not alter the time that the next one is
  // computed from.
  if (!wrapperVersion_ && pf::UIAccessibilityIsGuidedAccessEnabled()) {
    impl::checkinFailedDueToGuidedAccess(this);
    return false;
  }
  // Recorded before the client is looked for and the request is sent, so failed attempts also feed
  // calculateNextCheckinTimeFromAuthConfig.
  impl::setLocalLastCheckinAttemptSSE(this, nowInWholeSeconds());
  std::shared_ptr<LWAppInterfaceBus> bus = bus_.lock();
  // A missing bus is treated like a missing client here and retires the engine;
  // retireIfClientWasRemoved, by contrast, does nothing without a bus.
  if (!bus || !bus->isQVClientInstalled()) {
    impl::retireDueToNoClient(this);
    return false;
  }
  // The session is ended and the reports are saved before generateReports collects them.
  // Collecting first would run while the session is still open.
  analytics_->endSession();
  reports_->saveReports();
  std::optional<pf::Bytes> reports = generateReports(false);

  // Read once, so the value sent to the client is the same one that decides below whether the mark
  // is cleared.
  const bool firstTime = impl::firstTimeCheckin(this);
  pf::PlistDictionary parameters;
  if (reports && !reports->empty()) parameters.set(LWAppInterfaceBusCheckinParameterKeyReportsData, *reports);
  setIfPresent(parameters, LWAppInterfaceBusCheckinParameterKeyAppName,
               LWMainBundleInfo::ofMainBundle(lw::msg::NSBundle::qvlw_bundleDisplayName));
  setIfPresent(parameters, LWAppInterfaceBusCheckinParameterKeyAppVersion,
               LWMainBundleInfo::ofMainBundle(lw::msg::NSBundle::qvlw_versionString));
  setIfPresent(parameters, LWAppInterfaceBusCheckinParameterKeyAppShortVersion,
               LWMainBundleInfo::ofMainBundle(lw::msg::NSBundle::qvlw_shortVersionString));
  setIfPresent(parameters, LWAppInterfaceBusCheckinParameterKeyWrapperVersion, wrapperVersion_);
  parameters.set(LWAppInterfaceBusCheckinParameterKeyIsFirstTime, firstTime);
  parameters.set(LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys, LWKeymaster::sharedInstance().isLocked());
  setIfPresent(parameters, LWAppInterfaceBusCheckinParameterKeyEncodedActivity, encodedActivity());
  parameters.set(LWAppInterfaceBusCheckinParameterKeyLibraryVersion, impl::version(runtimeClass()));
  parameters.set(LWAppInterfaceBusCheckinParameterKeyIsForce, force);
  parameters.set(LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult, waiting);

  bool reportsSealed = false;
  const bool accepted = bus->checkinWithParameters(parameters, &reportsSealed);
  // A refused request leaves the first-time mark set as well, so the next check-in again announces
  // itself as the first.
  if (!accepted) return false;
  // Only reports that went out are dropped: a refused request, or one made
  // before there is a bus key to seal them under, keeps them for the next.
  if (reports && reportsSealed) reportsHandedOver();
  if (firstTime) impl::setFirstTimeCheckin(this, false);
  return true;
}

// --- Timer -------------------------------------------------------------------

bool Lanternway_impl::updateCheckinTimer() {
  // Starts as false, so the caller gets a definite answer even if a hook on the selector does not
  // write the flag.
  bool handedOver = false;
  impl::updateCheckinTimer(this, &handedOver);
  return handedOver;
}

// Takes no lock itself; checkinTimerFired holds the engine lock around it, and other callers have
// to see to that themselves.
void Lanternway_impl::evaluateCheckinTimer(bool* handedOver) {
  bool started = false;
  // The destructor copies "started" to the caller at every return, the early ones included, so new
  // exits need no extra code. It must be declared after "started", which it holds by reference, so
  // that it is destroyed first. A null pointer means the caller does not want the answer.
  struct Report {
    bool* into;
    const bool& value;
    ~Report() {
      if (into) *into = value;
    }
  } report{handedOver, started};

  // Cancelling first keeps at most one timer pending. It also means that the early returns below
  // leave no timer, so a later call has to set one again.
  impl::cancelCheckinTimer(this);
  if (appVerificationFailed_) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "App Verification failed. Preventing checkin.");
    return;
  }
  if (promptedForAuthentication_.load()) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "Prompted for user authentication - not doing any checkin.");
    return;
  }
  if (!applicationIsActive()) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "App is inactive - not doing any checkin.");
    return;
  }
  std::optional<LWAuthSchedule> schedule = configurations_->authSchedule();
  // With no schedule there is nothing to compute a time from, so the check-in starts at once and
  // waits for the result.
  if (!schedule) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "Checkin interval is unknown; attempting checkin.");
    started = impl::doCheckinWaitingForResult(this, true, false);
    return;
  }
  const char* method = "-[Lanternway_impl updateCheckinTimer:]";
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Auth config exists.", method);
  const std::int32_t capabilities = configurations_->clientCapabilities();
  // Both clock readings are in seconds, so the difference is the timer's delay: a next time of
  // 1120 read at 1000 gives 120. A next time in the distant past gives a negative number and takes
  // the branch below.
  const double seconds = impl::calculateNextCheckinTimeFromAuthConfig(this, *schedule) - pf::Clock::now();
  // Due now counts as due: a timer left with nothing to wait for would
  // never fire.
  if (seconds <= 0) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "Checkin time is in the past; attempting checkin.");
    // An authorized app within its limits keeps working on its present configuration, so this
    // check-in need not wait. The two cases below do wait.
    bool waiting = false;
    if (schedule->authState != LWAUTHSTATE_AUTHORIZED) {
      LWLog::lwLogAtLevel(LWLogLevelStatus, "(%s) App is not authorized. Must wait for new configs.", method);
      waiting = true;
    } else if (impl::isOutOfTouch(this, nullptr)) {
      LWLog::lwLogAtLevel(LWLogLevelStatus, "(%s) App is out of touch. Must wait for new configs.", method);
      waiting = true;
    }
    // No timer is set on this path. Whether the check-in was accepted goes back through
    // "handedOver".
    started = impl::doCheckinWaitingForResult(this, waiting, false);
    return;
  }
  // The check-in is not due yet, but an authorized app with locked keys cannot use its secure
  // services, so the keys are fetched early. Both ways continue to the timer below.
  if ((capabilities & kCapabilitySecureFileIO) != 0 && LWKeymaster::sharedInstance().isLocked() &&
      schedule->authState == LWAUTHSTATE_AUTHORIZED) {
    if (impl::canPromptForAuthentication(this)) {
      LWLog::lwLogAtLevel(LWLogLevelStatus,
                          "App is authorized but secure services are unavailable; prompting for user authentication.");
      // The prompt may be skipped or may itself turn to a check-in; "started" stays false in each
      // case.
      impl::promptForAuthentication(this);
    } else if (!impl::isPasscodeExtensionActive(this)) {
      // While the extension is showing, neither a prompt nor a check-in is started, as its result
      // can bring the keys back.
      LWLog::lwLogAtLevel(LWLogLevelStatus,
                          "App is authorized but secure services are unavailable; attempting checkin.");
      started = impl::doCheckinWaitingForResult(this, false, false);
    }
  }
  // A one-shot timer: each firing evaluates everything anew and sets the next one. A timer holds
  // its target until it fires or is invalidated, so cancelCheckinTimer must run before the engine
  // can be released early.
  pf::Id timer = pf::msg::NSTimer::timerWithTimeInterval(pf::TimerObject::runtimeClass(), seconds, pf::retain(this),
                                                         impl::checkinTimerFired.sel(), nullptr, false);
  // Added to the main run loop whichever thread evaluates the timer. In the default mode it does
  // not fire while the loop runs in another mode, such as touch tracking, but waits until that
  // ends.
  pf::msg::NSRunLoop::addTimerForMode(pf::msg::NSRunLoop::mainRunLoop(pf::RunLoopObject::runtimeClass()), timer,
                                      pf::kDefaultRunLoopMode);
  checkinTimer_ = timer;
}

// --- Retire paths ---------------------------------------------------------------

void Lanternway_impl::retireForMissingClient() {
  // Read before the retire calls, which may change it. The notice at the end is sent only if the
  // engine was not ready beforehand.
  const bool wasReady = ready_.load();
  if (auto bus = bus_.lock()) bus->retire();
  // An empty path means there is no file to delete, and the file manager is not called.
  const std::string llca = lastCheckinAttemptFilePath();
  if (!llca.empty()) pf::FileManager::defaultManager()->removeItem(llca);
  // firstUnlockArrived sets this back to false.
  usingLegacySerialization_ = true;
  configurations_->retireDueToNoClient();
  reports_->retireDueToNoClient();
  if (!wasReady) impl::notifyLanternwayReadyState(this);
}

// Acts only on a ready and authorized engine; an app in any other state has nothing to lose when
// the client disappears.
void Lanternway_impl::retireIfClientWasRemoved() {
  if (!ready_.load()) return;
  std::optional<LWAuthSchedule> schedule = configurations_->authSchedule();
  if (!schedule || schedule->authState != LWAUTHSTATE_AUTHORIZED) return;
  std::shared_ptr<LWAppInterfaceBus> bus = bus_.lock();
  if (!bus || bus->isQVClientInstalled()) return;
  if (impl::shouldStartLanternway(runtimeClass())) impl::retireDueToNoClient(this);
}

// --- Guided Access ------------------------------------------------------------------

void Lanternway_impl::checkinFailedDueToGuidedAccess() {
  LWLog::lwLogAtLevel(LWLogLevelStatus, "A checkin attempt failed due to Guided Access. Unauthorizing the app.");
  std::optional<LWAuthSchedule> schedule = configurations_->authSchedule();
  // A retired app stays retired: changing it to unauthorized would replace the stronger state, and
  // no observer is needed.
  if (schedule && schedule->authState == LWAUTHSTATE_RETIRED) return;
  configurations_->unauthorizeDueToGuidedAccess();
  // Several refused check-ins share one observer; registering again would start a check-in for
  // each when Guided Access ends.
  if (guidedAccessObserver_) return;
  // Weak, so that the block held by the notification center does not keep the engine alive.
  std::weak_ptr<Lanternway_impl> weak = pf::retainAs(this);
  guidedAccessObserver_ = pf::msg::NSNotificationCenter::addObserverForName(
      pf::NotificationCenter::defaultCenter(), std::string(pf::UIAccessibilityGuidedAccessStatusDidChangeNotification),
      nullptr, nullptr, [weak](const pf::Id&) {
        if (auto engine = weak.lock()) impl::guidedAccessChanged(engine);
      });
}

void Lanternway_impl::guidedAccessChanged() {
  // The notification comes when the mode is switched on as well as off; only the second matters
  // here.
  if (pf::UIAccessibilityIsGuidedAccessEnabled()) return;
  LWLog::lwLogAtLevel(LWLogLevelStatus, "Guided Access mode disabled. Checking in again.");
  // Removed before the check-in starts. If that one is refused because Guided Access is on again,
  // checkinFailedDueToGuidedAccess finds the member empty and can register anew.
  stopObservingGuidedAccess();
  impl::doCheckinWaitingForResult(this, true, false);
}

void Lanternway_impl::stopObservingGuidedAccess() {
  pf::Id observer;
  {
    pf::Synchronized guard(this);
    // The swap under the lock hands the observer to one caller; a second finds it empty and does
    // nothing. The removal happens after this lock is released.
    observer.swap(guidedAccessObserver_);
  }
  if (observer) pf::msg::NSNotificationCenter::removeObserver(pf::NotificationCenter::defaultCenter(), observer);
}

// --- Device lock and first unlock ---------------------------------------------------------

void Lanternway_impl::flipToClientForAuthentication() {
  // A prompt in progress wins over the check-in, since its answer may still restore the keys. An
  // inactive app starts nothing here.
  if (promptedForAuthentication_.load()) {
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Already prompted for user authentication. Skipping.");
  } else if (applicationIsActive()) {
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Doing a checkin to recreate session after device lock.");
    impl::doCheckinWaitingForResult(this, false, false);
  } else {
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Application not active. Skipping user authentication prompt.");
  }
}

void Lanternway_impl::firstUnlockArrived() {
  {
    pf::Synchronized guard(this);
    // Read before the mode is switched and the old keychain item is deleted, then written back
    // afterwards. Reading it later could lose the time of the last attempt.
    const std::uint64_t attempt = impl::localLastCheckinAttemptSSE(this);
    usingLegacySerialization_ = false;
    LWKeychain::lw_deleteKeychainDataWithService(kLWLastCheckinAttemptService, mainBundleIdentifier());
    impl::setLocalLastCheckinAttemptSSE(this, attempt);
  }
  // Both run after the lock taken above has been released, and once the serialization mode has
  // already changed.
  reports_->firstUnlocked();
  configurations_->firstUnlocked();
}

// Ends the two things in this file that start a check-in later by themselves: the timer and the
// Guided Access observer.
void Lanternway_impl::stopCheckinRoad() {
  impl::cancelCheckinTimer(this);
  stopObservingGuidedAccess();
}

void Lanternway_impl::addCheckinMethods(pf::ClassBuilder& builder) {
  builder
      .method(impl::doCheckinWaitingForResult,
              [](Self* self, pf::Sel, bool waiting, bool force) { return self->doCheckin(waiting, force); })
      .method(impl::updateCheckinTimer,
              [](Self* self, pf::Sel, bool* handedOver) { self->evaluateCheckinTimer(handedOver); })
      .method(impl::calculateNextCheckinTimeFromAuthConfig,
              [](Self* self, pf::Sel, const LWAuthSchedule& schedule) {
                const double now = pf::Clock::now();
                std::optional<std::int64_t> seconds =
                    LWSecondsUntilNextCheckin(schedule, impl::localLastCheckinAttemptSSE(self), nowInWholeSeconds());
                // Adds the whole seconds to the current time: 300 seconds at 1000.5 gives 1300.5.
                // Without a value the distant past is returned, which evaluateCheckinTimer sees as
                // due at once.
                return seconds ? now + static_cast<double>(*seconds) : pf::kDistantPast;
              })
      .method(impl::checkinTimerFired,
              [](Self* self, pf::Sel, const pf::Id&) {
                pf::Synchronized guard(self);
                // Passes null because nobody waits for the answer when the timer fires.
                impl::updateCheckinTimer(self, nullptr);
              })
      .method(impl::cancelCheckinTimer,
              [](Self* self, pf::Sel) {
                pf::Id timer;
                // The member is emptied before the timer is invalidated, so a repeated call finds
                // nothing to cancel.
                timer.swap(self->checkinTimer_);
                if (timer) pf::msg::NSTimer::invalidate(timer);
              })
      .method(impl::isOutOfTouch,
              [](Self* self, pf::Sel, bool* retire) {
                std::optional<LWAuthSchedule> schedule = self->configurations_->authSchedule();
                // Without a schedule there are no limits to exceed, and the app counts as in
                // touch.
                const LWOutOfTouch state =
                    schedule ? LWOutOfTouchState(*schedule, nowInWholeSeconds()) : LWOutOfTouch::No;
                // Written on every call, false included. The return value covers both limits,
                // whereas this tells whether the stronger one, retiring, has been reached.
                if (retire) *retire = state == LWOutOfTouch::Retire;
                return state != LWOutOfTouch::No;
              })
      .method(impl::retire,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                LWLog::lwLogAtLevel(LWLogLevelStatus, "Retiring at app's request");
                self->configurations_->retireAtAppsRequest();
                // Makes the next check-in announce itself as a first one, because the app starts
                // over after retiring.
                impl::setFirstTimeCheckin(self, true);
              })
      .method(impl::retireDueToNoClient, [](Self* self, pf::Sel) { self->retireForMissingClient(); })
      .method(impl::retireLanternwayIfQVClientWasRemoved, [](Self* self, pf::Sel) { self->retireIfClientWasRemoved(); })
      .method(impl::checkinFailedDueToGuidedAccess, [](Self* self, pf::Sel) { self->checkinFailedDueToGuidedAccess(); })
      .method(impl::guidedAccessChanged, [](Self* self, pf::Sel) { self->guidedAccessChanged(); })
      .method(impl::flipToClientForAuthentication, [](Self* self, pf::Sel) { self->flipToClientForAuthentication(); })
      .method(impl::activityLoggerDetectedDeviceLock,
              [](Self* self, pf::Sel, const pf::Id&) {
                // The lock is held through flipToClientForAuthentication, and doCheckin takes it
                // again on the same thread.
                pf::Synchronized guard(self);
                LWLog::lwLogAtLevel(LWLogLevelInfo, "Device was locked. Doing a checkin to recreate session.");
                impl::flipToClientForAuthentication(self);
              })
      .method(lw::msg::LWKeymasterDelegate::firstUnlocked, [](Self* self, pf::Sel) { self->firstUnlockArrived(); });
  addCheckinRecordMethods(builder);
  addBusDelegateMethods(builder);
}
