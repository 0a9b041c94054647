// The engine's answers to the wrapper library and the help-desk app: the
// passcode extension's exchange, the private report, the pasteboard proxy,
// the tunnelling configuration and diagnostics.

#include "engine/LWInfoPlistHelper.h"
#include "engine/LWLog.h"
#include "engine/Lanternway_impl.h"
#include "keys/LWKeymaster.h"
#include "keys/LWSensitiveData.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"

namespace m = lw::msg::Lanternway_impl;
using Self = Lanternway_impl;

namespace {

// Selects the tunnelling entry among the stored configurations, in the same numbering as the
// acknowledgement types.
constexpr int kTunnelingConfigType = 104;

// "checkInRequired" NO (absent counts as NO) and both keys as data.
bool carriesKeys(const pf::Plist& result) {
  // A result that is not a dictionary gives null here and is refused, which also covers an empty
  // answer from the extension.
  const pf::PlistDictionary* dict = result.asDictionary();
  if (!dict) return false;
  const pf::Plist* checkIn = dict->find("checkInRequired");
  const pf::Plist* ak = dict->find("ak");
  const pf::Plist* sk = dict->find("sk");
  // Both entries must be present and hold data. With both as data and no "checkInRequired" the
  // result is true; with "checkInRequired" YES, or "sk" as a string, it is false. The caller
  // relies on this to read both entries without further tests.
  return !(checkIn && LWPlistBoolValue(*checkIn)) && ak && ak->isData() && sk && sk->isData();
}

}  // namespace

// Called from runtimeClass() before the class is built. It adds to the builder it is given and
// leaves build() to the caller.
void Lanternway_impl::addWrapperMethods(pf::ClassBuilder& builder) {
  builder
      .method(m::lwPasteboardTypePrefixes,
              [](pf::Class*, pf::Sel) { return LWEngineCompanions::current().sharedBus()->pasteboardTypePrefixes(); })
      .method(m::setPrivateReport,
              [](Self* self, pf::Sel, const pf::Id& report) {
                pf::Synchronized guard(self);
                self->privateReport_ = report;
              })
      .method(m::privateReport,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                return self->privateReport_;
              })
      .method(m::lwTunnelingConfigForDeskrelay,
              [](Self* self, pf::Sel) {
                // The guard comes before the readiness check, so the check and the lookup see the
                // same engine state.
                pf::Synchronized guard(self);
                self->checkFirstUnlock("-[Lanternway_impl lwTunnelingConfigForDeskrelay]");
                return self->configurations_->configurationOfType(kTunnelingConfigType);
              })
      .method(m::proxyForPasteboard,
              [](Self* self, pf::Sel, const pf::Id& pasteboard) -> pf::Id {
                // A null pasteboard is answered with null here and does not reach the interface
                // protection object.
                return pasteboard ? self->companions_.interfaceProtection->proxyForPasteboard(pasteboard) : nullptr;
              })
      .method(m::diagnoseTunnelingForURL,
              [](Self* self, pf::Sel, const pf::URL& url, const m::DiagnosticsResultHandler& handler) {
                const std::int64_t run = self->companions_.networking->newDiagnosticsRun(url, handler);
                // A run number of 0 means that no run was created. It is logged and still
                // returned, so the caller must test for it.
                if (run == 0) LWLog::lwLogAtLevel(LWLogLevelError, "Failed to create tunneling diagnostic run.");
                return run;
              })
      .method(m::getAppInfo,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                pf::PlistDictionary info;
                // Each of the four entries is added only when its value exists. Readers of the
                // dictionary must test for each key, and an empty dictionary is a possible answer.
                if (auto key = self->activityLogger_->activityPasteboardKey())
                  info.set("ActivityPasteboardKey", pf::Bytes(key->view()));
                if (auto icon = self->reports_->appIconData()) info.set("AppIconData", std::move(*icon));
                if (auto bundleId = self->configurations_->passcodeExtensionBundleIdentifier())
                  info.set("PasscodeExtensionBundleId", std::move(*bundleId));
                if (auto fk = LWKeymaster::sharedInstance().getPasscodeExtensionFK())
                  info.set("PasscodeExtFKData", pf::Bytes(fk->view()));
                return pf::Plist(std::move(info));
              })
      .method(m::postPasscodeExtensionResult,
              [](Self* self, pf::Sel, const pf::Plist& result) {
                // The keys themselves never reach a line.
                LWLog::lwLogAtLevel(LWLogLevelDebug, "Received passcode extension result.");
                // Keys in the result finish the unlock locally and return. Anything else,
                // including a request for a check-in, goes on to the client below.
                if (carriesKeys(result)) {
                  const pf::PlistDictionary& dict = *result.asDictionary();
                  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                  // The keys are used only while the key master is locked; one that is already
                  // unlocked keeps what it has. The activity update and start below run in both
                  // cases.
                  if (keymaster.isLocked())
                    keymaster.unlockWithAppKey(*dict.find("ak")->asData(), *dict.find("sk")->asData());
                  // The activity time is brought up to now before the logger starts, so it does
                  // not start from the time left before the passcode was entered.
                  self->activityLogger_->updateActivityToCurrentTimeWithUserLoggedOut(false);
                  self->activityLogger_->start();
                  return;
                }
                LWLog::lwLogAtLevel(LWLogLevelStatus, "Passcode extension authentication failed, switching to client.");
                // Sent as a message, so it takes the same road as a check-in asked for from
                // outside the engine.
                m::doCheckinWaitingForResult(self, false, false);
              })
      .method(m::isAuthenticationRequired,
              [](Self* self, pf::Sel) {
                // An engine without an activity logger answers that authentication is required, so
                // missing state leads to a prompt and not to access.
                return !self->activityLogger_ || self->activityLogger_->isAuthenticationRequired();
              });
}
