/*
 * Answers extension access requests in one of two ways, chosen by probing which URL schemes can be
 * opened. On the current path a Darwin notification leads through the callback to
 * requestNotificationArrived, which builds a record, flushes it to the pasteboard and posts the
 * response. On the older path requestAccess writes a record at once, and a chain of one-shot
 * timers renews it until the request is cancelled. Both paths share accessRequested_, guarded by
 * the object's lock, and both get their records from createRequestWithAccessControlID, which makes
 * none unless that flag is already set.
 */
#include "dlp/accesscontrol/LWAccessControlMessages.h"
#include "dlp/accesscontrol/LWAccessControlRequest.h"
#include "dlp/accesscontrol/LWApplicationAccessControl.h"

#include "base/LWLog.h"
#include "dlp/pasteboard/LWPasteboardManager.h"
#include "dlp/pasteboard/LWUIPasteboardProxy.h"
#include "dlp/policy/LWPolicyReads.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/PerProcess.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "platform/dispatch/TimerObject.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/uikit/Pasteboard.h"

namespace {

namespace picker = lw::msg::LWRequestAccessDocumentPicker;
using Picker = LWRequestAccessDocumentPicker;

struct PickerHolder {
  std::shared_ptr<LWRequestAccessDocumentPicker> instance;
};

// Well below the 30 s lifetime of an older-path record, so a lapsed record is replaced within
// about one interval.
constexpr double kRefreshInterval = 3.0;
// The observer identity of the Darwin notification.
const char kObserver = 0;

// Without an application object the answer is false, so record creation is not held back by a
// missing one.
bool appInBackground() {
  auto app = pf::Application::shared();
  return app &&
         pf::msg::UIApplication::applicationState(app) == static_cast<std::int64_t>(pf::ApplicationState::Background);
}

// The SDK's own view of the general pasteboard (writes replace every item).
pf::Id proxiedGeneralPasteboard() {
  return lw::msg::LWUIPasteboardProxy::proxyForGeneralPasteboard(LWUIPasteboardProxy::runtimeClass());
}

}  // namespace

void lwExtensionAccessRequestNotificationCallBack(const std::string& name) {
  LWRequestAccessDocumentPicker::requestNotificationArrived(name);
}

std::shared_ptr<LWRequestAccessDocumentPicker> LWRequestAccessDocumentPicker::sharedInstance() {
  // The holder is allocated once and never deleted, so it is not torn down by static destruction
  // while late callbacks may still ask for it.
  static auto* holder = new pf::PerProcess<PickerHolder>();
  return holder
      ->get([] { return std::make_shared<PickerHolder>(PickerHolder{pf::make<LWRequestAccessDocumentPicker>()}); })
      ->instance;
}

// Older means that the first scheme can be opened and the second cannot. If both open, neither
// opens, a URL fails to parse or there is no application object, the answer is the current path.
bool LWRequestAccessDocumentPicker::shouldUseOldAndBusted() {
  static constexpr const char* kMethod = "+[LWRequestAccessDocumentPicker shouldUseOldAndBusted]";
  auto app = pf::Application::shared();
  auto old = pf::URL::parse(kLWExtensionURLSchemeForFoliomere());
  auto latest = pf::URL::parse(kLWExtensionFoliomereUsesLatestURLScheme);
  const bool older = app && old && latest && pf::msg::UIApplication::canOpenURL(app, *old) &&
                     !pf::msg::UIApplication::canOpenURL(app, *latest);
  if (older) LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Using older implementation!", kMethod);
  else LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Using new implementation!", kMethod);
  return older;
}

// The path is probed afresh on each call rather than remembered, and cancelRequest does the same.
void LWRequestAccessDocumentPicker::requestAccess() {
  if (shouldUseOldAndBusted()) oldAndBustedRequestAccess();
  else newHotnessRequestAccess();
}

void LWRequestAccessDocumentPicker::cancelRequest() {
  if (shouldUseOldAndBusted()) oldAndBustedCancelRequest();
  else newHotnessCancelRequest();
}

bool LWRequestAccessDocumentPicker::accessRequested() {
  pf::Synchronized guard(this);
  return accessRequested_;
}

void LWRequestAccessDocumentPicker::newHotnessRequestAccess() {
  static constexpr const char* kMethod = "-[LWRequestAccessDocumentPicker setupNotificationListners]";
  pf::Synchronized guard(this);
  // The check, the flag and the registration share one hold of the lock, so a second request while
  // one is active does not register the observer again.
  if (accessRequested_) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Access requested!",
                      "-[LWRequestAccessDocumentPicker newHotnessRequestAccess]");
  accessRequested_ = true;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting up access control request listner", kMethod);
  pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter();
  if (!center) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to initialize access control", kMethod);
    return;
  }
  // Only the address of kObserver matters, not its value; newHotnessCancelRequest has to pass the
  // same address and notification name to undo this.
  center->addObserver(&kObserver, kLWRequestAccessNotification, lwExtensionAccessRequestNotificationCallBack);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Setting up access control request listner successful!!!", kMethod);
}

void LWRequestAccessDocumentPicker::newHotnessCancelRequest() {
  static constexpr const char* kMethod = "-[LWRequestAccessDocumentPicker teardownNotificationListners]";
  pf::Synchronized guard(this);
  // With no active request the method stops here, so the pasteboard is not flushed for a picker
  // that never asked.
  if (!accessRequested_) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Access request canceled!",
                      "-[LWRequestAccessDocumentPicker newHotnessCancelRequest]");
  accessRequested_ = false;
  LWPasteboardManager& manager = LWPasteboardManager::sharedInstance();
  // The type is removed before the flush so that the flush carries the removal out; otherwise the
  // last record would stay after the picker has gone.
  manager.updatePasteboardRemoveType(kLWPasteboardAccessControlKey);
  manager.flushToPasteboard();
  LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Tearing down access control request listner", kMethod);
  pf::DarwinNotifyCenter* center = pf::darwinNotifyCenter();
  if (!center) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Unable to remove notification listner", kMethod);
    return;
  }
  center->removeObserver(&kObserver, kLWRequestAccessNotification);
  LWLog::lwLogAtLevel(LWLogLevelError, "(%s) Tear down access control request listner successful!!!", kMethod);
}

// The id is read again for every notification, so a changed id signs the next record and a removed
// one ends the answers without any teardown of the observer.
void LWRequestAccessDocumentPicker::requestNotificationArrived(const std::string& name) {
  if (name != kLWRequestAccessNotification) return;
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Received request for accessing extension");
  const std::optional<std::string> id = LWExtensionAccessControlHelper::accessControlID();
  if (!id) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Not posting request for extension access. Access Control ID is null");
    return;
  }
  auto self = sharedInstance();
  // None here means the request was cancelled in the meantime, the app is in the background or the
  // record could not be serialized; the pasteboard is then left alone and no response is posted.
  auto record = self->createRequestWithAccessControlID(*id);
  if (!record) return;
  LWPasteboardManager& manager = LWPasteboardManager::sharedInstance();
  manager.updatePasteboardWithData(*record, kLWPasteboardAccessControlKey);
  manager.flushToPasteboard();
  // The response follows the flush so that an extension woken by it can already find the record. A
  // non-zero status means the post failed, and the whole request is then cancelled.
  if (pf::notifyPost(kLWResponseAccessNotification) != 0) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Unable to request access from host application!",
                        "lwExtensionAccessRequestNotificationCallBack");
    self->cancelRequest();
  }
}

// Builds, signs and serializes one record. The lock is taken here although
// oldAndBustedRequestAccess and reDoRequest already hold it, so this code depends on the lock
// being re-entrant.
std::optional<pf::Bytes> LWRequestAccessDocumentPicker::createRequestWithAccessControlID(const std::string& id) {
  static constexpr const char* kMethod = "-[LWRequestAccessDocumentPicker createRequestWithAccessControlID:]";
  const bool older = shouldUseOldAndBusted();
  pf::Synchronized guard(this);
  if (!accessRequested_ || appInBackground()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug,
                        "(%s) We received a request, but some one canceled us. So just discard the request.", kMethod);
    return std::nullopt;
  }
  auto request = LWAccessControlRequest::createRequestWithAccessControlID(id);
  // The older path gets the 30 s expiry because its record waits on the pasteboard between timer
  // ticks; the current path answers one request at a time and gets 5 s.
  request->validUntil = older ? LWExtensionAccessControlHelper::old_generateValidUntil()
                              : LWExtensionAccessControlHelper::generateValidUntil();
  request->nonceToken = LWExtensionAccessControlHelper::generateNonceToken();
  request->cryptoAlgorithm = kLWExtensionAccessControlCryptoAlgorithm;
  request->versionString = kLWExtensionAccessControlVersion;
  // The hash covers the expiry, nonce, algorithm and version, so it must be computed after all
  // four are set; changing one of them below this line would make the record fail its check.
  request->cryptoHash = LWExtensionAccessControlHelper::calculateHMACForRequest(*request);
  auto data = request->archivedData();
  if (data)
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Returning request. (R: %@ | A: %@)", kMethod, request->description(),
                        std::to_string(data->size()) + " bytes");
  return data;
}

// --- The older path ---

void LWRequestAccessDocumentPicker::postOldRecord(const pf::Bytes& record) {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Posting request!",
                      "-[LWRequestAccessDocumentPicker oldAndBustedRequestAccess]");
  // This write goes through the SDK's pasteboard proxy and replaces every item, so whatever else
  // was on the general pasteboard goes with it.
  pf::msg::UIPasteboard::setData(proxiedGeneralPasteboard(), record, kLWPasteboardAccessControlKey);
  // Only the serialized bytes reach this method, so the nonce is read back from them. Both callers
  // hold the lock that guards writtenNonce_.
  auto written = LWAccessControlRequest::instanceFromData(record);
  writtenNonce_ = written ? written->nonceToken : std::nullopt;
}

void LWRequestAccessDocumentPicker::scheduleRefresh(const std::string& id) {
  // The block holds the picker weakly, so a pending timer does not keep it alive; the id is copied
  // into the block and handed on from tick to tick.
  std::weak_ptr<Picker> weak = std::static_pointer_cast<Picker>(shared_from_this());
  refreshTimer_ = pf::msg::NSTimer::scheduledTimerWithBlock(pf::TimerObject::runtimeClass(), kRefreshInterval, false,
                                                            [weak, id](const pf::Id&) {
                                                              if (auto self = weak.lock()) self->reDoRequest(id);
                                                            });
}

void LWRequestAccessDocumentPicker::oldAndBustedRequestAccess() {
  static constexpr const char* kMethod = "-[LWRequestAccessDocumentPicker oldAndBustedRequestAccess]";
  // Read before the lock is taken, since the id comes from the engine under the engine's own lock
  // and nesting the two could deadlock.
  const std::optional<std::string> id = LWExtensionAccessControlHelper::accessControlID();
  pf::Synchronized guard(this);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Requesting for Document picker.", kMethod);
  if (!id) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) No accessControlID set!", kMethod);
    return;
  }
  // The flag has to be set before the record is made, because createRequestWithAccessControlID
  // returns none while it is false.
  accessRequested_ = true;
  auto record = createRequestWithAccessControlID(*id);
  if (!record) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Request generation failed!", kMethod);
    return;
  }
  postOldRecord(*record);
  // Registered once per active request: asking again keeps the existing observer, and the cancel
  // clears the field so that a later request registers anew.
  if (!backgroundObserver_) {
    std::weak_ptr<Picker> weak = std::static_pointer_cast<Picker>(shared_from_this());
    backgroundObserver_ = pf::NotificationCenter::defaultCenter()->addObserver(
        pf::UIApplicationDidEnterBackgroundNotification, nullptr, nullptr, [weak](const pf::Id&) {
          if (auto self = weak.lock()) self->didEnterBackground();
        });
  }
  // A repeated request drops the pending tick first, so there is one refresh chain and not two
  // running side by side.
  if (refreshTimer_) pf::msg::NSTimer::invalidate(refreshTimer_);
  scheduleRefresh(*id);
}

// One tick of the refresh chain: it keeps or replaces the record on the pasteboard and then
// schedules the next tick.
void LWRequestAccessDocumentPicker::reDoRequest(const std::string& id) {
  pf::Synchronized guard(this);
  // The one-shot timer has fired and is dropped. If the cancel won the lock first, the flag is
  // false and returning here ends the chain.
  refreshTimer_ = nullptr;
  if (!accessRequested_) return;
  auto current =
      pf::msg::UIPasteboard::dataForPasteboardType(proxiedGeneralPasteboard(), kLWPasteboardAccessControlKey);
  auto parsed = current && !current->empty() ? LWAccessControlRequest::instanceFromData(*current) : std::nullopt;
  // A record still valid stays only when this app wrote it; anything else
  // (another app's record, one far in the future) is replaced.
  const bool keep = parsed && parsed->validUntil && *parsed->validUntil > pf::Clock::now() && writtenNonce_ &&
                    parsed->nonceToken == writtenNonce_;
  // A record written at 0 s with a 30 s expiry is kept by the ticks at 3 s to 27 s and replaced by
  // the first one at or after 30 s. A blank pasteboard, unreadable data or a foreign nonce leads
  // to replacement at once.
  if (!keep)
    if (auto record = createRequestWithAccessControlID(id)) postOldRecord(*record);
  // The next tick is set even when no record could be made, as happens in the background, so the
  // first tick after the app returns writes a new one.
  scheduleRefresh(id);
}

// Blanks the record but leaves the request, the observer and the timer in place, so the refresh
// chain resumes its writing once the app is in front again.
void LWRequestAccessDocumentPicker::didEnterBackground() {
  pf::msg::UIPasteboard::setData(proxiedGeneralPasteboard(), pf::Bytes{}, kLWPasteboardAccessControlKey);
  pf::Synchronized guard(this);
  writtenNonce_.reset();
}

// Ends the older path by undoing all that oldAndBustedRequestAccess set up: flag, record, nonce,
// observer and timer.
void LWRequestAccessDocumentPicker::oldAndBustedCancelRequest() {
  pf::Synchronized guard(this);
  // The pasteboard is blanked only when a request was active: a picker that
  // disappears without one leaves the user's clipboard alone.
  if (!accessRequested_) return;
  accessRequested_ = false;
  pf::msg::UIPasteboard::setData(proxiedGeneralPasteboard(), pf::Bytes{}, kLWPasteboardAccessControlKey);
  writtenNonce_.reset();
  if (backgroundObserver_) pf::NotificationCenter::defaultCenter()->removeObserver(backgroundObserver_);
  backgroundObserver_ = nullptr;
  // A tick that has already fired and is waiting for the lock cannot be invalidated, but it finds
  // the flag cleared and stops in reDoRequest.
  if (refreshTimer_ && pf::msg::NSTimer::isValid(refreshTimer_)) pf::msg::NSTimer::invalidate(refreshTimer_);
  refreshTimer_ = nullptr;
}

pf::Class* LWRequestAccessDocumentPicker::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("LWRequestAccessDocumentPicker")
          .native<LWRequestAccessDocumentPicker>()
          .method(picker::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return sharedInstance(); })
          .method(picker::requestAccess, [](Picker* self, pf::Sel) { self->requestAccess(); })
          .method(picker::cancelRequest, [](Picker* self, pf::Sel) { self->cancelRequest(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("LWRequestAccessDocumentPicker", &LWRequestAccessDocumentPicker::runtimeClass);
