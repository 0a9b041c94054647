/*
 * Judges from the time of the last activity whether the user still counts as active, and reports
 * the result to a delegate. A start empties the record in memory, loads the sealed local file and
 * takes in what the reader supplies; the check then compares the record's age with the maximum and
 * arms a timer for the next one. Touches and check-in answers update the record, which goes on to
 * the file and the delegate. lastActivity_ is the working record and is emptied by a pause, while
 * inForce_ survives it. Callbacks reach the logger through a shared token that the destructor
 * clears.
 */
#include "engine/activity/LWActivityLoggerImpl.h"

#include <algorithm>

#include "base/LWDirectory.h"
#include "base/LWLog.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/NotificationCenter.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Perform.h"
#include "platform/dispatch/TimerObject.h"
#include "platform/objects/Data.h"

namespace {

constexpr const char* kActivityFileName = "LA.plist";
constexpr const char* kLegacyService = "com.quorvane.lanternway.activity";
// Seconds. Used when there is no configuration, or one without a timeout; a configured timeout of
// 0 is kept as 0 and does not fall back to this.
constexpr double kDefaultMaxInactivity = 3600.0;

std::string mainBundleIdentifier() {
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  return pf::msg::NSBundle::bundleIdentifier(bundle).value_or(std::string());
}

}  // namespace

LWActivityLoggerImpl::LWActivityLoggerImpl(std::weak_ptr<LWActivityLoggerDelegate> delegate)
    : alive_(std::make_shared<Alive>()), delegate_(std::move(delegate)) {
  // Set without the token's lock, since no callback holding the token exists yet.
  alive_->logger = this;
  if (!pf::AppProcess::current()) return;
  migrateLegacyRecord();
  std::weak_ptr<Alive> alive = alive_;
  // Going to the background does not pause the logger here; it marks the next start as one that
  // must check twice. The callback takes the token's lock first and the logger's second, the same
  // order as in the timer callback.
  backgroundObserver_ = pf::msg::NSNotificationCenter::addObserverForName(
      pf::NotificationCenter::defaultCenter(),
      std::optional<std::string>(pf::UIApplicationDidEnterBackgroundNotification), nullptr, nullptr,
      [alive](const pf::Id&) {
        auto token = alive.lock();
        if (!token) return;
        pf::RecursiveMutexLock guard(token->mutex);
        if (!token->logger) return;
        pf::RecursiveMutexLock lock(token->logger->mutex_);
        token->logger->needsDelayedStart_ = true;
      });
}

LWActivityLoggerImpl::~LWActivityLoggerImpl() {
  // The stop comes first because it still writes the record, which needs the key in the
  // configuration dropped on the next line. Dropping the configuration removes the device-lock
  // listeners. Clearing the token comes last and waits for a callback that is running under its
  // lock.
  stop();
  setPasscodeConfiguration(std::nullopt);
  pf::RecursiveMutexLock guard(alive_->mutex);
  alive_->logger = nullptr;
}

// --- wiring ---

void LWActivityLoggerImpl::setDelegate(std::weak_ptr<LWActivityLoggerDelegate> delegate) {
  pf::RecursiveMutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void LWActivityLoggerImpl::setReader(std::weak_ptr<LWActivityLoggerReader> reader) {
  pf::RecursiveMutexLock lock(mutex_);
  reader_ = std::move(reader);
}

// The reader is replaced in every case: an expired bus, or one that does not implement the reader
// interface, casts to null, and readLastActivity then returns without touching the record.
void LWActivityLoggerImpl::setActivityReader(const std::weak_ptr<LWAppInterfaceBus>& reader) {
  // A bus that reads the shared record adopts the reader interface.
  setReader(std::dynamic_pointer_cast<LWActivityLoggerReader>(reader.lock()));
}

// Works on a copy of the current configuration, so the key, the timeout and the listener names
// survive and just the requirement changes.
void LWActivityLoggerImpl::setPasscodeConfig(bool passcodeRequirement) {
  std::optional<LWActivityPasscodeConfig> config = passcodeConfig();
  if (!config) config.emplace();
  config->passcodeRequired = passcodeRequirement;
  setPasscodeConfiguration(std::move(config));
}

void LWActivityLoggerImpl::setPasscodeConfiguration(std::optional<LWActivityPasscodeConfig> config) {
  pf::RecursiveMutexLock lock(mutex_);
  // The old names are removed before the new ones are added. Both lists use the same observer id,
  // so with the order reversed a name present in both would lose the listener just added.
  if (passcodeConfig_ && passcodeConfig_->shouldLockContainerOnDeviceLock) {
    tearDownListeners(passcodeConfig_->listOfListeners);
  }
  if (config && config->shouldLockContainerOnDeviceLock && !config->listOfListeners.empty()) {
    setupListeners(config->listOfListeners);
  }
  passcodeConfig_ = std::move(config);
}

// --- state ---

LWAppActivity LWActivityLoggerImpl::lastActivity() {
  pf::RecursiveMutexLock lock(mutex_);
  return lastActivity_;
}

void LWActivityLoggerImpl::setLastActivity(LWAppActivity record) {
  pf::RecursiveMutexLock lock(mutex_);
  lastActivity_ = std::move(record);
}

std::shared_ptr<const pf::SecretBytes> LWActivityLoggerImpl::activityPasteboardKey() {
  pf::RecursiveMutexLock lock(mutex_);
  return passcodeConfig_ ? passcodeConfig_->activityPasteboardKey : nullptr;
}

std::optional<LWActivityPasscodeConfig> LWActivityLoggerImpl::passcodeConfig() {
  pf::RecursiveMutexLock lock(mutex_);
  return passcodeConfig_;
}

int LWActivityLoggerImpl::state() {
  pf::RecursiveMutexLock lock(mutex_);
  return state_;
}

bool LWActivityLoggerImpl::isActive() {
  pf::RecursiveMutexLock lock(mutex_);
  return active_;
}

double LWActivityLoggerImpl::maxInactivityDuration() {
  pf::RecursiveMutexLock lock(mutex_);
  // A timeout that is present but 0 passes this test and gives a maximum of 0, under which every
  // check finds the user inactive.
  if (!passcodeConfig_ || !passcodeConfig_->inactivityTimeout) return kDefaultMaxInactivity;
  return static_cast<double>(*passcodeConfig_->inactivityTimeout);
}

double LWActivityLoggerImpl::inactivityDurationFromLastActivity(const LWAppActivity& record) {
  static constexpr const char* kMethod = "-[LWActivityLogger inactivityDurationFromLastActivity:]";
  const double maximum = maxInactivityDuration();
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting inactivty timeout to max inactivity duration %f", kMethod,
                      maximum);
  // A record without usable activity keeps exactly the maximum as its duration. The callers
  // therefore compare with >= and not >, or a logged-out or empty record would pass as active.
  double duration = maximum;
  // A logged-out user must authenticate before any activity counts: such a
  // record counts as one without activity, whatever its date.
  const bool counts = !record.userLoggedOut;
  if (counts && record.date) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Last activity date is present. Using it.", kMethod);
    // The date is preferred to the ticks. With a maximum of 3600, a date 600 seconds back gives
    // 600, which is active; one 4000 seconds back gives 4000, which is inactive.
    duration = pf::Clock::now() - record.date->timeIntervalSince1970();
  } else if (counts && record.absoluteTime != 0) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Last activity absolute time is present. Using it.", kMethod);
    duration =
        static_cast<double>(LWTimeUtils::secondsFromAbsoluteInterval(pf::Clock::absoluteTicks() - record.absoluteTime));
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) App was inactive for %f", kMethod, duration);
  return duration;
}

// --- checks ---

// When a record was made: its activity date; for a logged-out record the
// later of that date and the time it was recorded, since the client app
// dates a logout by the last activity it saw, which may lie before what this
// app holds. None for a record without activity (the empty one, or
// "LA.plist" without a date).
std::optional<double> LWActivityLoggerImpl::recordedAt(const LWAppActivity& record) {
  std::optional<double> when;
  if (record.date) when = record.date->timeIntervalSince1970();
  // Despite its name, lastRecordedAbsoluteTime is compared with dates here and is filled from
  // wallClockSeconds elsewhere. A logout dated 1000 and recorded at 1200 yields 1200, while an
  // active record with the same values yields 1000. A logout without a date starts from 0, so its
  // stamp decides.
  if (record.userLoggedOut && record.lastRecordedAbsoluteTime != 0)
    when = std::max(when.value_or(0.0), static_cast<double>(record.lastRecordedAbsoluteTime));
  return when;
}

void LWActivityLoggerImpl::keepInForce(const LWAppActivity& record) {
  pf::RecursiveMutexLock lock(mutex_);
  const std::optional<double> when = recordedAt(record);
  // A record that cannot be placed in time is not put in force, so whatever inForce_ holds has a
  // time to compare with.
  if (!when) return;
  if (record.userLoggedOut) {
    // The same logout read again keeps the time it was first taken.
    const bool again = inForce_ && inForce_->userLoggedOut && inForce_->packedDictionary() == record.packedDictionary();
    // Both clocks are noted, because isOlderThanInForce compares ticks with ticks and dates with
    // dates. Renewing them each time the same logout is read would make a login that happened in
    // between look older than the logout.
    if (!again) logoutTaken_ = {pf::Clock::now(), pf::Clock::absoluteTicks()};
    inForce_ = record;
    return;
  }
  // A record made at the same moment as the one in force is not older, so it takes its place.
  if (!isOlderThanInForce(record)) inForce_ = record;
}

// An active record is older than the one in force when it was made before
// it. A logout in force counts as made when this app took it, if its stamp
// lies later (the clock was set back since, or the client app's was ahead):
// else a later login would lose to it until the process ends. The device's
// ticks do not move with the clock, so a record that carries them is older
// than the logout only when they lie before the moment it was taken.
bool LWActivityLoggerImpl::isOlderThanInForce(const LWAppActivity& record) {
  pf::RecursiveMutexLock lock(mutex_);
  if (!inForce_) return false;
  const std::optional<double> when = recordedAt(record);
  std::optional<double> inForce = recordedAt(*inForce_);
  if (inForce_->userLoggedOut) {
    // Ticks ahead of the device's were counted before it last started: they
    // say nothing of when the record was made here, so its dates judge it.
    if (record.absoluteTime != 0 && record.absoluteTime <= pf::Clock::absoluteTicks())
      return record.absoluteTime < logoutTaken_.ticks;
    // For example, a logout stamped 2000 but taken here at 1500 counts as 1500. An active record
    // without ticks dated 1600 is then not older and can replace it; against 2000 it would lose.
    if (inForce) inForce = std::min(*inForce, logoutTaken_.date);
  }
  // An active record without a date is not called older, since there is nothing to compare.
  return when && inForce && *when < *inForce;
}

void LWActivityLoggerImpl::readLastActivity() {
  std::shared_ptr<LWActivityLoggerReader> reader;
  {
    pf::RecursiveMutexLock lock(mutex_);
    // The weak pointer is resolved under the lock, but the reader is called after this block has
    // released it.
    reader = reader_.lock();
  }
  if (!reader) return;
  auto key = activityPasteboardKey();
  auto records = reader->readActivitiesWithKey(key.get());
  if (!records || records->empty()) return;
  std::optional<LWAppActivity> chosen;
  // A logout wins wherever it stands in the list: of active, logout, active the middle one is
  // chosen. Without a logout the last entry is taken, and if that cannot be decoded the current
  // record stays.
  for (const pf::Bytes& data : *records) {
    auto record = LWAppActivity::fromData(data);
    if (record && record->userLoggedOut) {
      chosen = record;
      break;
    }
  }
  if (!chosen) chosen = LWAppActivity::fromData(records->back());
  if (!chosen) return;
  // The record in force is the newest one from the shared item or a
  // check-in answer, and it outlives a pause: an active item older than it
  // (a copy put back on the pasteboard, for one) leaves it in force. Nor does
  // the logger move back behind the activity it holds itself. A logout is
  // never dropped for its date: it replaces both.
  if (chosen->userLoggedOut) {
    keepInForce(*chosen);
  } else {
    // Held over the comparison and the replacement, so that no other thread can change the record
    // in force between them. The helpers take the same lock again, which works because it is
    // recursive.
    pf::RecursiveMutexLock lock(mutex_);
    if (isOlderThanInForce(*chosen)) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Ignoring an activity older than the one in force : %@",
                          "-[LWActivityLogger readLastActivity]", chosen->description());
      // The record in force may itself be a logout. In that case the date test below is skipped
      // and the logout becomes the working record.
      chosen = inForce_;
    } else {
      keepInForce(*chosen);
    }
    const std::optional<double> held = recordedAt(lastActivity_);
    const std::optional<double> chosenAt = recordedAt(*chosen);
    // With 1000 held and 900 chosen the held record stays. With equal times the chosen one is
    // taken over, since it may carry other fields.
    if (!chosen->userLoggedOut && !lastActivity_.userLoggedOut && held && chosenAt && *chosenAt < *held) return;
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Updating to new activity : %@", "-[LWActivityLogger readLastActivity]",
                      chosen->description());
  setLastActivity(*chosen);
}

// One complete check: refresh the record, measure its age, report, arm the next timer. Inactivity
// is reported on every check that finds it, activity just on the change from inactive to active.
void LWActivityLoggerImpl::updateActivity() {
  readLastActivity();
  const double maximum = maxInactivityDuration();
  const double duration = inactivityDurationFromLastActivity(lastActivity());
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Calcuated inactivity duration: %f | Max inactivity duration: %f",
                      "-[LWActivityLogger updateActivity:]", duration, maximum);
  bool wasActive;
  std::shared_ptr<LWActivityLoggerDelegate> delegate;
  {
    pf::RecursiveMutexLock lock(mutex_);
    wasActive = active_;
    active_ = duration < maximum;
    // The delegate is pinned here and called after the lock is released, so its callbacks do not
    // run under the lock taken in this block.
    delegate = delegate_.lock();
  }
  if (duration >= maximum) {
    if (delegate) {
      LWLog::lwLogAtLevel(LWLogLevelStatus, "Detected inactivity.");
      delegate->activityLoggerDetectedInactivity(*this);
    }
  } else if (!wasActive && delegate) {
    delegate->activityLoggerDetectedActivity(*this);
  }
  // A start can run this check while an earlier timer is still pending; without the cancel two
  // timers would go on side by side.
  cancelTimer();
  if (delegate && delegate->isPasscodeExtensionActive()) return;
  // With a maximum of 0 every check finds the user inactive; a timer of 0
  // seconds would run again at once, for ever, so none is armed.
  if (maximum <= 0) return;
  // With a maximum of 3600 and a duration of 600 the next check comes in 3000 seconds. When the
  // user is already inactive there is no time left to wait for, so the full 3600 is used and not a
  // zero or negative delay.
  armTimer(maximum > duration ? maximum - duration : maximum);
}

void LWActivityLoggerImpl::cancelTimer() {
  pf::Id timer;
  {
    pf::RecursiveMutexLock lock(mutex_);
    timer = std::move(checkActivityTimer_);
    checkActivityTimer_ = nullptr;
  }
  if (!timer) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Canceling activity timer");
  pf::msg::NSTimer::invalidate(timer);
}

// Does not cancel a pending timer; the caller has to do that first, or the old one is no longer
// reachable through checkActivityTimer_.
void LWActivityLoggerImpl::armTimer(double seconds) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Setting new activity timer in %f seconds", seconds);
  std::weak_ptr<Alive> alive = alive_;
  pf::Id timer = pf::msg::NSTimer::scheduledTimerWithBlock(pf::TimerObject::runtimeClass(), seconds, false,
                                                           [alive](const pf::Id&) {
                                                             auto token = alive.lock();
                                                             if (!token) return;
                                                             pf::RecursiveMutexLock guard(token->mutex);
                                                             // The token's lock is held for the whole check, so
                                                             // the destructor cannot finish on another thread in
                                                             // the middle of it.
                                                             if (token->logger) token->logger->updateActivity();
                                                           });
  pf::RecursiveMutexLock lock(mutex_);
  checkActivityTimer_ = std::move(timer);
}

// --- start, pause, stop ---

void LWActivityLoggerImpl::start() {
  bool twice;
  {
    pf::RecursiveMutexLock lock(mutex_);
    // Read before delayedStart, which clears the flag. After construction, or after a move to the
    // background, the check runs at once and again one second later.
    twice = needsDelayedStart_;
  }
  delayedStart();
  if (!twice) return;
  std::weak_ptr<Alive> alive = alive_;
  // Keyed by this, so that pause and stop can cancel the second run before it fires.
  pf::performAfterDelay(this, 1.0, [alive] {
    auto token = alive.lock();
    if (!token) return;
    pf::RecursiveMutexLock guard(token->mutex);
    if (token->logger) token->logger->delayedStart();
  });
}

void LWActivityLoggerImpl::delayedStart() {
  {
    pf::RecursiveMutexLock lock(mutex_);
    // A pending device lock replaces the start: no file is read, no timer is armed and the state
    // does not change. If the application is not active yet, the flag stays set for the next
    // start.
    if (lockContainerAfterAppBecomesActive_ && passcodeConfig_ && passcodeConfig_->shouldLockContainerOnDeviceLock) {
      checkAppStateAndLockContainerIfNeeded();
      return;
    }
  }
  cancelTimer();
  // Emptied first, because readActivityFile leaves the record alone when it fails and a stale one
  // would otherwise be judged. The file supplies the base that updateActivity then compares with
  // the shared records.
  setLastActivity(LWAppActivity());
  readActivityFile();
  updateActivity();
  pf::RecursiveMutexLock lock(mutex_);
  // Set after the check, so logEvent ignores touches until the record has been loaded. The early
  // return above leaves needsDelayedStart_ set.
  state_ = Running;
  needsDelayedStart_ = false;
}

void LWActivityLoggerImpl::pause() {
  cancelTimer();
  bool wasRunning;
  {
    pf::RecursiveMutexLock lock(mutex_);
    wasRunning = state_ == Running;
  }
  // Writing is limited to a running logger, since the record is emptied further down. A stop that
  // follows a pause would otherwise overwrite the saved file with an empty record.
  if (wasRunning) {
    writeActivity();
    writeActivityFile();
    pf::RecursiveMutexLock lock(mutex_);
    state_ = Paused;
    active_ = false;
  }
  pf::cancelPreviousPerformRequests(this);
  setLastActivity(LWAppActivity());
  // Only the working record has been dropped; inForce_ still guards against older shared records
  // at the next start.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Paused Activity logger.");
}

void LWActivityLoggerImpl::stop() {
  pause();
  pf::Id observer;
  {
    pf::RecursiveMutexLock lock(mutex_);
    observer = std::move(backgroundObserver_);
    backgroundObserver_ = nullptr;
    state_ = Stopped;
    active_ = false;
  }
  // The observer is registered only in an app process, so it is removed under the same condition.
  if (observer && pf::AppProcess::current()) {
    pf::msg::NSNotificationCenter::removeObserver(pf::NotificationCenter::defaultCenter(), observer);
  }
  pf::cancelPreviousPerformRequests(this);
}

// --- activity ---

void LWActivityLoggerImpl::logEvent() {
  if (state() != Running) return;
  // An inactive or logged-out user must authenticate before touches count
  // again.
  if (inactivityDurationFromLastActivity(lastActivity()) >= maxInactivityDuration()) return;
  setLastActivity(lastActivity().withUpdatedTime());
  writeActivityFile();
  writeActivity();
}

// Unlike logEvent this has no inactivity test, so it renews a record that has already expired.
// active_ changes at the next check, not here.
void LWActivityLoggerImpl::updateActivityToCurrentTime() {
  setLastActivity(lastActivity().withUpdatedTime());
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Updating last activity time to: %@",
                      pf::Plist(*lastActivity().date).description());
  writeActivityFile();
  writeActivity();
}

void LWActivityLoggerImpl::updateActivityToCurrentTimeWithUserLoggedOut(bool loggedOut) {
  LWAppActivity record = lastActivity().withUpdatedTime();
  if (record.userLoggedOut != loggedOut) {
    record = record.updatedWithDictionary(pf::PlistDictionary{{kLWAppActivityUserLoggedOutKey, pf::Plist(loggedOut)}});
  }
  setLastActivity(record);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Updating last activity time to: %@", pf::Plist(*record.date).description());
  writeActivityFile();
  writeActivity();
}

void LWActivityLoggerImpl::updateWithData(const std::optional<pf::Bytes>& packed) {
  if (!packed) return;
  LWAppActivity merged = lastActivity().updatedWithData(*packed);
  if (merged.userLoggedOut) {
    // Logged out: nothing of the old activity may count.
    LWAppActivity out;
    out.userLoggedOut = true;
    // With neither date nor ticks set, the new record measures as fully inactive, and this stamp
    // is the time recordedAt gives it. writeActivity sends nothing for it, as it has no date.
    out.lastRecordedAbsoluteTime = LWTimeUtils::wallClockSeconds();
    merged = out;
  }
  if (merged.userLoggedOut) {
    keepInForce(merged);
  } else {
    // The answer is judged by its own record: merged into a logout in force,
    // one without ticks keeps the logout's, which lie before it was taken.
    pf::RecursiveMutexLock lock(mutex_);
    const std::optional<LWAppActivity> answer = LWAppActivity::fromData(*packed);
    const LWAppActivity& judged = answer && recordedAt(*answer) ? *answer : merged;
    // inForce_ may keep a newer record here, while the working record below becomes the merged one
    // in either case.
    if (recordedAt(merged) && !isOlderThanInForce(judged)) inForce_ = merged;
  }
  setLastActivity(merged);
  writeActivityFile();
  writeActivity();
}

std::optional<double> LWActivityLoggerImpl::lastActivityDate() {
  const LWAppActivity record = lastActivity();
  if (!record.date) return std::nullopt;
  return record.date->timeIntervalSince1970();
}

// Not a plain getter: it reads the shared records first, so that a logout recorded there is seen,
// and may replace the working record.
bool LWActivityLoggerImpl::isUserLoggedOut() {
  readLastActivity();
  return lastActivity().userLoggedOut;
}

bool LWActivityLoggerImpl::isAuthenticationRequired() {
  {
    pf::RecursiveMutexLock lock(mutex_);
    // An absent timeout does not equal 0, so an unknown timeout goes on to the logout test.
    if (passcodeConfig_ && passcodeConfig_->inactivityTimeout == 0) return false;  // no inactivity lock
  }
  return isUserLoggedOut();
}

void LWActivityLoggerImpl::writeActivity() {
  const LWAppActivity record = lastActivity();
  std::shared_ptr<LWActivityLoggerDelegate> delegate;
  {
    pf::RecursiveMutexLock lock(mutex_);
    delegate = delegate_.lock();
  }
  if (!record.date || !delegate) return;
  if (auto packed = record.clientPackedActivityData()) delegate->activityLoggerDidUpdateData(*this, *packed);
}

// --- "LA.plist" ---

std::optional<std::string> LWActivityLoggerImpl::activityFilePath() {
  auto folder = Directory::createBackupExcludedSubirectory(kLWAppDataDirectory);
  if (!folder) return std::nullopt;
  return *folder + "/" + kActivityFileName;
}

void LWActivityLoggerImpl::writeActivityFile() {
  const LWAppActivity record = lastActivity();
  // The ticks are stored even when 0, the date just when there is one. The logout flag is not part
  // of the file.
  pf::PlistDictionary dictionary{{kLWAppActivityAbsoluteTimeKey, pf::Plist(record.absoluteTime)}};
  if (record.date) dictionary.set(kLWAppActivityDateKey, pf::Plist(*record.date));
  auto packed = pf::Plist(std::move(dictionary)).write(pf::PlistFormat::Binary);
  auto key = activityPasteboardKey();
  // Without a key nothing is written and an existing file stays as it is.
  if (!packed || !key) return;
  auto sealed = LWAES256GCMEncryptBundle(pf::ByteView(key->data(), key->size()), *packed);
  auto path = activityFilePath();
  if (!sealed || !path) return;
  pf::Id data = pf::make<pf::Data>(pf::Bytes(pf::ByteView(sealed->data(), sealed->size())));
  pf::msg::NSData::writeToFileAtomically(data, *path, false);
}

// Each failure on the way returns without touching the working record, which delayedStart has
// emptied beforehand.
void LWActivityLoggerImpl::readActivityFile() {
  auto key = activityPasteboardKey();
  auto path = activityFilePath();
  if (!key || !path) return;
  pf::Id data = pf::FileManager::defaultManager()->contentsAtPath(*path);
  auto* sealed = pf::objectAs<pf::Data>(data.get());
  if (!sealed) return;
  // GCM authenticates the data, so a file sealed under another key, or altered since, fails to
  // open and is ignored.
  auto opened = LWAES256GCMDecryptBundle(pf::ByteView(key->data(), key->size()), sealed->bytes());
  if (!opened) return;
  auto plist = pf::Plist::read(opened->view());
  if (!plist || !plist->isDictionary()) return;
  LWAppActivity record;
  if (const pf::Plist* date = plist->asDictionary()->find(kLWAppActivityDateKey)) record.date = date->asDate();
  if (const pf::Plist* ticks = plist->asDictionary()->find(kLWAppActivityAbsoluteTimeKey)) {
    record.absoluteTime = ticks->asUInt64().value_or(0);
  }
  // The time of reading, not of the activity. It does not make an active record look newer,
  // because recordedAt uses it for logouts alone.
  record.lastRecordedAbsoluteTime = LWTimeUtils::wallClockSeconds();
  setLastActivity(record);
}

void LWActivityLoggerImpl::migrateLegacyRecord() {
  if (!pf::AppProcess::current()) return;
  const std::string account = mainBundleIdentifier();
  auto legacy = LWKeychain::lw_dataFromKeychainWithService(kLegacyService, account);
  if (!legacy) return;
  if (auto path = activityFilePath()) {
    // The bytes are copied unchanged, so readActivityFile can use them just when they are already
    // sealed in the form it opens.
    pf::Id data = pf::make<pf::Data>(pf::Bytes(pf::ByteView(legacy->data(), legacy->size())));
    pf::msg::NSData::writeToFileAtomically(data, *path, false);
  }
  LWKeychain::lw_deleteKeychainDataWithService(kLegacyService, account);
}

// --- device lock ---

void LWActivityLoggerImpl::setupListeners(const std::vector<std::string>& names) {
  pf::RecursiveMutexLock lock(mutex_);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Setting up listener.");
  pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter();
  if (!center) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Unable to initialize listener");
    return;
  }
  std::weak_ptr<Alive> alive = alive_;
  for (const std::string& name : names) {
    // All names share one observer id, so removal needs the same names again;
    // setPasscodeConfiguration takes them from the configuration it is replacing.
    center->addObserver(kQVLWDeviceLockObserverId, name, [alive](const std::string& received) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "%s: Received notification %@",
                          "lwPasscodeManagerDeviceLockNotificationCallBack", received);
      auto token = alive.lock();
      if (!token) return;
      pf::RecursiveMutexLock guard(token->mutex);
      if (token->logger) token->logger->markContainerLock();
    });
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Setup successful!!!");
}

void LWActivityLoggerImpl::tearDownListeners(const std::vector<std::string>& names) {
  pf::RecursiveMutexLock lock(mutex_);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Tearing down listener.");
  pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter();
  if (!center) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Unable to initialize listener");
    return;
  }
  for (const std::string& name : names) center->removeObserver(kQVLWDeviceLockObserverId, name);
}

// Just notes the lock; delayedStart acts on it. A user who is already logged out has nothing left
// to lock, so the flag is not set.
void LWActivityLoggerImpl::markContainerLock() {
  pf::RecursiveMutexLock lock(mutex_);
  if (!isUserLoggedOut() && passcodeConfig_ && passcodeConfig_->shouldLockContainerOnDeviceLock) {
    lockContainerAfterAppBecomesActive_ = true;
  }
}

void LWActivityLoggerImpl::checkAppStateAndLockContainerIfNeeded() {
  std::shared_ptr<LWActivityLoggerDelegate> delegate;
  {
    pf::RecursiveMutexLock lock(mutex_);
    pf::Id app = pf::msg::UIApplication::sharedApplication(pf::Application::runtimeClass());
    const bool appActive =
        app && pf::msg::UIApplication::applicationState(app) == static_cast<std::int64_t>(pf::ApplicationState::Active);
    if (!appActive || !lockContainerAfterAppBecomesActive_) return;
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Logging user out.");
    // Cleared before the delegate is told, so one device lock is reported once even if the
    // callback starts the logger again.
    lockContainerAfterAppBecomesActive_ = false;
    delegate = delegate_.lock();
  }
  if (delegate) delegate->activityLoggerDetectedDeviceLock(*this);
}

std::optional<pf::Bytes> LWActivityLoggerImpl::clientPackedActivityData() {
  const LWAppActivity record = lastActivity();
  return record.date ? record.clientPackedActivityData() : std::nullopt;
}
