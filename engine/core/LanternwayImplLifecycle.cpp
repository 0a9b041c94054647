// The engine's answers to the app's life cycle, URLs and events, and the
// blur around them.

#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "base/LWEngineMessages.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/app/Application.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegate = lw::msg::LanternwayDelegate;

namespace {

// What the Debug line shows of a URL on the SDK's scheme: its parameter
// values carry sealed keys, so only their names are written, each value as
// the redacted text.
std::string redactedSDKURL(const pf::URL& url) {
  std::string text = url.scheme().value_or("") + "://" + url.host().value_or("") + url.path();
  if (std::optional<std::vector<pf::URLQueryItem>> items = url.queryItems()) {
    char separator = '?';
    for (const pf::URLQueryItem& item : *items) {
      text += separator;
      text += item.name;
      if (item.value) {
        text += '=';
        text += LWLog::redactBytes(pf::ByteView(*item.value));
      }
      separator = '&';
    }
  }
  return text;
}

}  // namespace

bool Lanternway_impl::openURL(const pf::URL& url, const std::optional<std::string>& source,
                              const pf::Plist& annotation) {
  const bool sdkURL = impl::isAppScheme(runtimeClass(), url);
  LWLog::lwLogAtLevel(LWLogLevelDebug, "%s", "-[Lanternway_impl application:openURL:sourceApplication:annotation:]");
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Open URL %@, with source application %@, annotation %@",
                      sdkURL ? redactedSDKURL(url) : url.absoluteString(), source.value_or("(null)"), annotation);
  pf::Synchronized guard(this);
  if (sdkURL) impl::applicationDidBecomeActiveFromLanternway(this);
  auto bus = bus_.lock();
  if (!bus) return false;
  const LWBusURLOutcome outcome = bus->handleURL(url, source);
  // Only the client app's failed answer may cost the app its authorization:
  // any other sender could otherwise unauthorize it before its first
  // check-in, and a sound answer whose configurations come as the pasteboard
  // item has not set the last check-in time yet.
  if (outcome.taken && outcome.fromClientApp && outcome.errorCode && *outcome.errorCode != LWHandleURLErrorNoBusKey &&
      !appVerificationFailed_ && configurations_->lastSuccessfulCheckinSSE() == 0) {
    configurations_->unauthorizeDueToBadFirstCheckinURL();
  }
  return outcome.taken;
}

void Lanternway_impl::didBecomeActive() {
  pf::Synchronized guard(this);
  impl::retireLanternwayIfQVClientWasRemoved(this);
  analytics_->beginSession();
  auto bus = bus_.lock();
  if (bus) bus->readConfigurations();
  const std::optional<bool> passcode = configurations_->passcodeRequirement();
  passcodeConfigToLogger();
  const bool checkinHandedOver = updateCheckinTimer();
  if (passcode.value_or(false)) {
    activityLogger_->start();
    if (activityLogger_->isActive() && !checkinHandedOver) impl::unblurScreen(this);
  } else if (!checkinHandedOver && !(bus && bus->isCheckInPending())) {
    impl::unblurScreen(this);
  }
}

void Lanternway_impl::willResignActive(const pf::Id& app) {
  pf::Synchronized guard(this);
  auto task = std::make_shared<std::atomic<pf::BackgroundTaskIdentifier>>(pf::UIBackgroundTaskInvalid);
  auto endTask = [app, task] {
    const pf::BackgroundTaskIdentifier id = task->exchange(pf::UIBackgroundTaskInvalid);
    if (id != pf::UIBackgroundTaskInvalid) pf::msg::UIApplication::endBackgroundTask(app, id);
  };
  task->store(pf::msg::UIApplication::beginBackgroundTask(app, endTask));
  impl::cancelCheckinTimer(this);
  impl::blurScreen(this);
  analytics_->endSession();
  reports_->saveReports();
  if (auto bus = bus_.lock()) {
    // The store keeps what could not be sealed (no bus key yet).
    std::optional<pf::Bytes> envelope = generateReports(false);
    if (envelope && bus->writeReports(*envelope)) reportsHandedOver();
  }
  if (configurations_->passcodeRequirement().value_or(false)) activityLogger_->pause();
  companions_.interfaceProtection->flushToPasteboard();
  impl::cancelUpdateLogLevelTimer(this);
  endTask();
}

void Lanternway_impl::handleEvent(const pf::Id& event) {
  pf::Synchronized guard(this);
  impl::retireLanternwayIfQVClientWasRemoved(this);
  for (const pf::Id& touch : pf::msg::UIEvent::allTouches(event)) {
    if (pf::msg::UITouch::phase(touch) == static_cast<std::int64_t>(pf::TouchPhase::Began)) activityLogger_->logEvent();
  }
}

void Lanternway_impl::blur() {
  const pf::Plist config = impl::internalConfig(this);
  const pf::Plist* blurring =
      config.isDictionary() ? config.asDictionary()->find("QV_LW_ENABLE_SCREEN_BLURRING") : nullptr;
  if (blurring && !LWPlistBoolValue(*blurring)) {
    LWLog::lwLogAtLevel(LWLogLevelStatus, "Blurring is explicitly disabled by admin.");
    return;
  }
  companions_.interfaceProtection->injectBlurredViews();
}

void Lanternway_impl::unblur() {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Performing unblur");
  std::shared_ptr<LWInterfaceProtection> protection = companions_.interfaceProtection;
  if (pf::isMainThread()) {
    protection->removeBlurredViews();
  } else {
    pf::mainQueue()->async([protection] { protection->removeBlurredViews(); });
  }
}

// Sent to the delegate on the main thread, re-performed there when called
// elsewhere.
void Lanternway_impl::noticeToDelegate(const pf::Message<void(const pf::Id&)>& notice) {
  pf::Id self = pf::retain(this);
  auto send = [self, &notice] {
    pf::Id delegate = impl::lanternwayDelegate(self);
    if (delegate && pf::msg::NSObject::respondsToSelector(delegate, notice.sel()))
      notice(delegate, lw::facadeInstance());
  };
  if (pf::isMainThread()) {
    send();
  } else {
    pf::mainQueue()->async(send);
  }
}

void Lanternway_impl::tellDelegate(pf::Sel sel, std::function<void(const pf::Id&, const pf::Id&)> body) {
  pf::Id self = pf::retain(this);
  pf::mainQueue()->async([self, sel, body = std::move(body)] {
    pf::Id delegate = impl::lanternwayDelegate(self);
    if (delegate && pf::msg::NSObject::respondsToSelector(delegate, sel)) body(delegate, lw::facadeInstance());
  });
}
