// Local authentication and the passcode extension: the engine's three ways
// back to the app and shared keys after inactivity or a device lock — a
// user-presence prompt that opens the keychain copy of the keys, the client
// app's passcode extension shown by the wrapper, or a check-in — and the
// engine's side of the activity logger.

#include <utility>

#include "engine/activity/LWActivityLoggerImpl.h"
#include "base/LWLog.h"
#include "base/LWPolicyValues.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/app/AppProcess.h"
#include "platform/app/Application.h"
#include "platform/app/LocalAuthentication.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWPasscodeConfig.h"

namespace impl = lw::msg::Lanternway_impl;
namespace sdkDelegatePrivate = lw::msg::LanternwayDelegatePrivate;
using Self = Lanternway_impl;

namespace {

// The currentAuthMechanism() value under which the keys are copied to the keychain and the
// user-presence prompt may be used. canAppDisplayExtension refuses under the same value, so the
// extension is not offered then.
constexpr std::int64_t kDeviceAuthMechanism = 1;
constexpr std::size_t kMasterKeyBytes = 32;
// Seconds between a failed prompt and its message. The app's state is looked at after this wait,
// not before it.
constexpr double kFailedPromptMessageDelay = 0.3;
constexpr const char* kFailedPromptMessage = "Failed to authenticate user.";
// The probe item that tells whether the device has a passcode.
constexpr const char* kProbeService = "AccessControlService";
constexpr const char* kProbeAccount = "AccessControlAccount";

// Gives false when there is no shared application object. A caller asking for Active then skips
// its work, while one asking for Background carries on.
bool applicationIs(pf::ApplicationState state) {
  auto app = pf::Application::shared();
  return app && app->state() == state;
}

// The passcode policy as the activity logger keeps it.
LWActivityPasscodeConfig loggerConfigOf(const LWPasscodeConfig& passcode) {
  LWActivityPasscodeConfig config;
  config.passcodeRequired = passcode.passcodeRequirement();
  config.inactivityTimeout = passcode.inactivityTimeout();
  if (std::shared_ptr<LWSensitiveData> key = passcode.activityPasteboardKey())
    config.activityPasteboardKey = std::make_shared<const pf::SecretBytes>(key->view());
  config.shouldLockContainerOnDeviceLock = passcode.shouldLockContainerOnDeviceLock();
  // A policy without a listener list becomes an empty list, so the logger's side cannot tell
  // absent from empty.
  config.listOfListeners = passcode.listOfListeners().value_or(std::vector<std::string>{});
  return config;
}

// The keys of a passcode extension's result, copied into sensitive buffers;
// none unless "checkInRequired" is a boolean NO and "ak" and "sk" are data
// of the master-key length. A shorter or longer key would unlock the key
// master with keys from which every derived key is wrong.
struct ExtensionKeys {
  // Both pointers are non-null in any value extensionKeysOf returns, which is why
  // postPasscodeExtensionResult dereferences them unchecked.
  std::shared_ptr<LWSensitiveData> appKey;
  std::shared_ptr<LWSensitiveData> sharedKey;
};

std::optional<ExtensionKeys> extensionKeysOf(const pf::Plist& result) {
  const pf::PlistDictionary* dict = result.asDictionary();
  if (!dict) return std::nullopt;
  const pf::Plist* checkIn = dict->find("checkInRequired");
  // A missing or non-boolean value is refused first, and value_or(true) makes an unreadable one
  // count as "check-in required". What passes is an explicit NO.
  if (!checkIn || !checkIn->isBool() || checkIn->asBool().value_or(true)) return std::nullopt;
  // Gives null for a missing entry, for one that is not data, and for a wrong length: 31 or 33
  // bytes fail just as an empty value does.
  auto keyOf = [&](const char* name) -> std::shared_ptr<LWSensitiveData> {
    const pf::Plist* value = dict->find(name);
    const pf::Bytes* bytes = value ? value->asData() : nullptr;
    if (!bytes || bytes->size() != kMasterKeyBytes) return nullptr;
    return LWSensitiveData::dataWithBytes(bytes->view());
  };
  ExtensionKeys keys{keyOf("ak"), keyOf("sk")};
  // Both keys or nothing: one good key beside a bad one is dropped, and the caller falls back to a
  // check-in.
  if (!keys.appKey || !keys.sharedKey) return std::nullopt;
  return keys;
}

// The activity logger's engine side: each callback becomes the engine's
// message, so the engine's flows can be observed and hooked by selector.
class EngineActivityLoggerDelegate final : public LWActivityLoggerDelegate {
 public:
  explicit EngineActivityLoggerDelegate(const pf::Id& engine) : engine_(engine) {}
  void activityLoggerDetectedInactivity(LWActivityLoggerImpl& logger) override {
    // Locking the weak reference keeps the engine alive for the length of the call. Once the
    // engine is gone the event is dropped, here and in the callbacks below.
    if (pf::Id engine = engine_.lock()) impl::activityLoggerDetectedInactivity(engine, &logger);
  }
  void activityLoggerDetectedActivity(LWActivityLoggerImpl& logger) override {
    if (pf::Id engine = engine_.lock()) impl::activityLoggerDetectedActivity(engine, &logger);
  }
  void activityLoggerDidUpdateData(LWActivityLoggerImpl& logger, const pf::Bytes& packed) override {
    if (pf::Id engine = engine_.lock()) impl::activityLoggerDidUpdateData(engine, &logger, packed);
  }
  void activityLoggerDetectedDeviceLock(LWActivityLoggerImpl&) override {
    // Passes null in place of the logger; the handler registered in addCheckinMethods does not
    // read that argument.
    if (pf::Id engine = engine_.lock()) impl::activityLoggerDetectedDeviceLock(engine, nullptr);
  }
  bool isPasscodeExtensionActive() override {
    pf::Id engine = engine_.lock();
    // With the engine gone the answer is false, so no extension is reported.
    return engine && impl::isPasscodeExtensionActive(engine);
  }

 private:
  // Weak because the engine keeps this object in activityLoggerDelegate_; a strong reference back
  // would form a cycle that keeps both alive.
  pf::WeakId engine_;
};

}  // namespace

// activityLogger_ must already exist, as it is dereferenced without a check.
void Lanternway_impl::attachActivityLoggerDelegate() {
  activityLoggerDelegate_ = std::make_shared<EngineActivityLoggerDelegate>(pf::retain(this));
  activityLogger_->setLoggerDelegate(activityLoggerDelegate_);
}

// Takes a strong reference to the delegate under the lock and sends the query after this method
// has let the lock go. A caller that already holds the lock, as activityLoggerDetectedInactivity
// does, still holds it while the delegate runs.
bool Lanternway_impl::askPasscodeDelegate(const pf::Message<bool()>& query) {
  pf::Id delegate;
  {
    pf::Synchronized guard(this);
    if (!usePasscodeExtension_) return false;
    delegate = delegate_.lock();
  }
  // No delegate, or one that does not implement the message, counts as "no", so the optional
  // delegate methods need no stub in the client app.
  return delegate && pf::respondsToSelector(delegate.get(), query) && query(delegate);
}

constexpr int kPasscodeTypeId = 106;

// Prefers the full passcode policy. If there is none of that type, only the "required" flag is
// passed on, and if that is unknown too the logger keeps what it had.
void Lanternway_impl::passcodeConfigToLogger() {
  if (auto passcode = pf::objectAs<LWPasscodeConfig>(configurations_->configurationOfType(kPasscodeTypeId))) {
    activityLogger_->adoptPasscodeConfiguration(loggerConfigOf(*passcode));
  } else if (std::optional<bool> required = configurations_->passcodeRequirement()) {
    activityLogger_->setPasscodeConfig(*required);
  }
}

// Neither waits for the result nor forces the check-in. It is the common fallback when neither the
// prompt nor the extension can bring the keys back.
void Lanternway_impl::checkInForAuthentication() { impl::doCheckinWaitingForResult(this, false, false); }

// Installs the authentication messages on the class being built. The bodies mostly call each other
// through impl:: and not directly, so a hook on one selector also sees the calls made from inside
// another flow.
void Lanternway_impl::addAuthenticationMethods(pf::ClassBuilder& builder) {
  // --- Keychain copy of the keys ---
  builder
      .method(impl::passcodeConfigChangedTo,
              [](Self* self, pf::Sel, const pf::Id& config) {
                pf::Synchronized guard(self);
                // Reads the mechanism from configurations_, not from the config argument, so the
                // new policy must already be in place there. This step and the applied state below
                // run even when config is not a passcode policy.
                impl::updateAuthenticationMechanism(self);
                if (auto passcode = pf::objectAs<LWPasscodeConfig>(config))
                  self->activityLogger_->adoptPasscodeConfiguration(loggerConfigOf(*passcode));
                impl::setStateAppliedInternallyForPolicyClass(self, LWPasscodeConfig::runtimeClass());
              })
      .method(impl::updateAuthenticationMechanism,
              [](Self* self, pf::Sel) {
                LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                // The keychain copy exists for the prompt alone, so both conditions must hold.
                // When the mechanism moves from 1 to another value, or the device no longer
                // qualifies, the next call deletes the copy instead of leaving it behind.
                if (self->configurations_->currentAuthMechanism() == kDeviceAuthMechanism &&
                    impl::deviceHasTouchIdOrDevicePasscode(runtimeClass())) {
                  keymaster.storeSecureServicesKeysInKeychain();
                } else {
                  keymaster.removeSecureServicesKeysFromKeychain();
                }
              })
      .method(impl::deviceHasTouchIdOrDevicePasscode, [](pf::Class*, pf::Sel) {
        auto context = pf::make<pf::AuthenticationContext>();
        std::optional<pf::Error> error;
        if (pf::msg::LAContext::canEvaluatePolicy(context, pf::LAPolicyDeviceOwnerAuthenticationWithBiometrics, &error))
          return true;
        // Only "biometry not enrolled" leaves the question open, since a device passcode may still
        // be set. Any other error, or a refusal without an error, ends here with false.
        if (!error || error->code() != pf::LAErrorBiometryNotEnrolled) return false;
        auto process = pf::AppProcess::current();
        // Below 8.3 the not-enrolled error is itself taken as a yes: 8.2 returns true here, while
        // 8.3 compares equal and goes on to the probe.
        if (process && pf::Device::compareVersions(process->device().systemVersion(), "8.3") < 0) return true;
        // Such an item can be stored only while the device has a passcode.
        const pf::Bytes probe{0, 0, 0, 0};
        // Because of this step the query is not a pure read: it can write to the keychain for a
        // moment each time it gets this far.
        const bool stored = LWKeychain::lw_storeInKeychainWithService(
            probe, kProbeService, kProbeAccount, pf::kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly, true);
        // The probe has answered; it is not left behind.
        if (stored) LWKeychain::lw_deleteKeychainDataWithService(kProbeService, kProbeAccount);
        return stored;
      });

  // --- The user-presence prompt ---
  builder
      .method(impl::canPromptForAuthentication,
              [](Self* self, pf::Sel) {
                // promptForAuthentication calls this while holding the same lock, so the engine's
                // monitor has to be re-entrant. The mechanism is compared first, which spares the
                // device test and its possible keychain write when another mechanism is set. A
                // user marked as logged out cannot use the prompt and is sent to a check-in
                // instead.
                pf::Synchronized guard(self);
                return self->configurations_->currentAuthMechanism() == kDeviceAuthMechanism &&
                       impl::deviceHasTouchIdOrDevicePasscode(runtimeClass()) &&
                       LWKeymaster::sharedInstance().hasSecureServicesKeysInKeychain() &&
                       !self->activityLogger_->isUserLoggedOut();
              })
      .method(impl::promptForAuthentication, [](Self* self, pf::Sel) {
        pf::Synchronized guard(self);
        // The flag allows one prompt at a time. evaluateCheckinTimer and
        // flipToClientForAuthentication read it as well and start no check-in while it is set.
        if (self->promptedForAuthentication_) {
          LWLog::lwLogAtLevel(LWLogLevelDebug, "Already prompted for user authentication. Skipping.");
          return;
        }
        if (!applicationIs(pf::ApplicationState::Active)) {
          LWLog::lwLogAtLevel(LWLogLevelDebug, "Application not active. Skipping user authentication prompt.");
          return;
        }
        // Tested after the flag and the app state, so an inactive app starts no check-in from here
        // either.
        if (!impl::canPromptForAuthentication(self)) {
          LWLog::lwLogAtLevel(LWLogLevelDebug, "Flipping to client for authentication.");
          self->checkInForAuthentication();
          return;
        }
        LWLog::lwLogAtLevel(LWLogLevelDebug, "Prompting for user authentication.");
        // Set before the unlock is requested, so a call that arrives while the prompt is up
        // already finds it.
        self->promptedForAuthentication_ = true;
        // Paired with applicationDidBecomeActiveFromLanternway in the completion, which is sent on
        // success and on failure alike. A new exit between the two would leave the pair open.
        impl::applicationWillResignActiveForLanternway(self);
        // The completion captures this strong reference, so the engine stays alive until the
        // prompt has been answered.
        pf::Id engine = pf::retain(self);
        // Completes on a global queue: state only under the engine lock,
        // notices through the main thread.
        LWKeymaster::sharedInstance().unlockWithSecureServicesKeysFromKeychain([engine](bool success) {
          auto* self = static_cast<Self*>(engine.get());
          impl::applicationDidBecomeActiveFromLanternway(self);
          if (success) {
            pf::Synchronized guard(self);
            // The activity time is renewed before the flag is cleared. In the other order a reader
            // could see the prompt as finished while the user still looked inactive.
            self->activityLogger_->updateActivityToCurrentTime();
            self->promptedForAuthentication_ = false;
          } else {
            // The flag stays until the app enters the background, so no
            // check-in starts in between.
            LWLog::lwLogAtLevel(LWLogLevelDebug, "Failed to authenticate user.");
            // The state is checked when the delay is over, so a message for an app that has gone
            // to the background meanwhile is dropped.
            pf::dispatchAfter(pf::mainQueue(), kFailedPromptMessageDelay, [engine] {
              if (applicationIs(pf::ApplicationState::Background)) return;
              impl::displayMessage(engine, std::optional<std::string>(kFailedPromptMessage));
            });
          }
          LWLog::lwLogAtLevel(LWLogLevelDebug, "Done with user authentication.");
        });
      });

  // --- The passcode extension ---
  builder
      .method(impl::canAppDisplayExtension,
              [](Self* self, pf::Sel) {
                {
                  // The policy is read under the lock, and the block ends before the delegate is
                  // asked, so this method adds no hold on the lock during the client app's code.
                  pf::Synchronized guard(self);
                  if (!self->usePasscodeExtension_) return false;
                  // The prompt is used instead.
                  if (self->configurations_->currentAuthMechanism() == kDeviceAuthMechanism) return false;
                  // The capability is one bit of a mask, hence the test with & and not a
                  // comparison.
                  if (!(self->configurations_->clientCapabilities() & CapabilityPasscodeExtension)) return false;
                }
                return self->askPasscodeDelegate(sdkDelegatePrivate::canAppDisplayPasscodeExtension);
              })
      .method(impl::isPasscodeExtensionActive,
              [](Self* self, pf::Sel) {
                {
                  // Unlike canAppDisplayExtension this does not look at the mechanism, so an
                  // extension already on screen is still reported when the policy changes to the
                  // prompt meanwhile.
                  pf::Synchronized guard(self);
                  if (!self->usePasscodeExtension_) return false;
                  if (!(self->configurations_->clientCapabilities() & CapabilityPasscodeExtension)) return false;
                }
                return self->askPasscodeDelegate(sdkDelegatePrivate::isPasscodeExtensionActive);
              })
      .method(impl::authenticateUser,
              [](Self* self, pf::Sel) {
                pf::Synchronized guard(self);
                pf::Id delegate = self->delegate_.lock();
                // Returns before the logger is paused when nobody can show the extension;
                // otherwise the logger would stand paused with no result to start it again.
                if (!self->usePasscodeExtension_ || !delegate ||
                    !pf::respondsToSelector(delegate.get(), sdkDelegatePrivate::authenticateUser))
                  return;
                // Stops the inactivity tracking while the extension has the user.
                // postPasscodeExtensionResult starts it again after a usable result.
                self->activityLogger_->pause();
                sdkDelegatePrivate::authenticateUser(delegate);
              })
      // The dictionary carries a key derived from the first-unlock key: it
      // is handed over and never logged or described.
      .method(impl::getAppInfo,
              [](Self* self, pf::Sel) {
                // Entries whose value is missing are left out and not set to a null, so a reader
                // must expect any of the four to be absent.
                pf::Synchronized guard(self);
                pf::PlistDictionary info;
                if (auto key = self->activityLogger_->activityPasteboardKey())
                  info.set("ActivityPasteboardKey", pf::Bytes(key->view()));
                if (auto icon = self->reports_->appIconData()) info.set("AppIconData", std::move(*icon));
                if (auto bundleId = self->configurations_->passcodeExtensionBundleIdentifier())
                  info.set("PasscodeExtensionBundleId", std::move(*bundleId));
                if (auto fk = LWKeymaster::sharedInstance().getPasscodeExtensionFK())
                  info.set("PasscodeExtFKData", pf::Bytes(fk->view()));
                return pf::Plist(std::move(info));
              })
      .method(impl::postPasscodeExtensionResult,
              [](Self* self, pf::Sel, const pf::Plist& result) {
                // The keys themselves never reach a line.
                LWLog::lwLogAtLevel(LWLogLevelDebug, "Received passcode extension result.");
                if (std::optional<ExtensionKeys> keys = extensionKeysOf(result)) {
                  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                  // With the key master already unlocked, the delivered keys are not used, but the
                  // result still counts as authentication and renews the activity below.
                  if (keymaster.isLocked()) keymaster.unlockWithAppKey(keys->appKey->view(), keys->sharedKey->view());
                  pf::Synchronized guard(self);
                  // Clears the logged-out mark along with renewing the time. With the mark left
                  // set, canPromptForAuthentication and the extension branch of the inactivity
                  // handler would both go on refusing.
                  self->activityLogger_->updateActivityToCurrentTimeWithUserLoggedOut(false);
                  self->activityLogger_->start();
                  return;
                }
                // Every result that extensionKeysOf turns down ends here: not a dictionary,
                // "checkInRequired" missing or YES, or a key of the wrong length.
                LWLog::lwLogAtLevel(LWLogLevelStatus, "Passcode extension authentication failed, switching to client.");
                self->checkInForAuthentication();
              })
      .method(impl::isAuthenticationRequired, [](Self* self, pf::Sel) {
        // Without a logger there is no record of activity to rely on, so the answer is that
        // authentication is required.
        return !self->activityLogger_ || self->activityLogger_->isAuthenticationRequired();
      });

  // --- The activity logger's engine side ---
  builder
      .method(impl::activityLoggerDetectedInactivity,
              [](Self* self, pf::Sel, LWActivityLogger*) {
                pf::Synchronized guard(self);
                // An app that is not authorized gets no passcode challenge: the keys are left as
                // they are and the blur is taken off.
                if (self->configurations_->policyValue(LWPolicyValue::AuthState) != LWAUTHSTATE_AUTHORIZED) {
                  LWLog::lwLogAtLevel(LWLogLevelDebug,
                                      "(%s) App is not in authorized state. Not prompting for passcode.",
                                      "-[Lanternway_impl activityLoggerDetectedInactivity:]");
                  impl::unblurScreen(self);
                  return;
                }
                // An unknown requirement counts as "no passcode", so the keys stay unlocked and
                // nothing is shown.
                if (!self->configurations_->passcodeRequirement().value_or(false)) return;
                LWLog::lwLogAtLevel(LWLogLevelStatus, "User was inactive; triggering passcode challenge");
                LWKeymaster& keymaster = LWKeymaster::sharedInstance();
                // The extension is chosen only while the keys are still unlocked. The tests stop
                // at the first failure, so the client app's delegate is not asked when the key
                // master is already locked.
                if (self->usePasscodeExtension_ && !keymaster.isLocked() && impl::canAppDisplayExtension(self) &&
                    !self->activityLogger_->isUserLoggedOut()) {
                  // The keys go before the extension appears; they come back through
                  // postPasscodeExtensionResult.
                  keymaster.lock();
                  impl::authenticateUser(self);
                  return;
                }
                pf::Id engine = pf::retain(self);
                // Queued and not run here, so the blur can take effect after the keys are locked
                // and even after the prompt below has been requested. The captured reference keeps
                // the engine alive until then.
                pf::mainQueue()->async([engine] { impl::blurScreen(engine); });
                // The app and shared keys go; the first-unlock key stays.
                if (!keymaster.isLocked()) keymaster.lock();
                // Brings the keys back from the keychain copy, or turns to a check-in by itself
                // when the prompt is not possible.
                impl::promptForAuthentication(self);
              })
      .method(impl::activityLoggerDetectedActivity,
              [](Self* self, pf::Sel, LWActivityLogger*) {
                auto bus = self->bus_.lock();
                // The blur stays during a pending check-in because its result may still change
                // what the user may see. If the bus is gone nothing is pending, and the screen is
                // unblurred.
                if (bus && bus->isCheckInPending()) {
                  LWLog::lwLogAtLevel(LWLogLevelInfo, "Check-in requested. Keep blurring on.");
                  return;
                }
                impl::unblurScreen(self);
              })
      .method(impl::activityLoggerDidUpdateData, [](Self* self, pf::Sel, LWActivityLogger*, const pf::Bytes& packed) {
        pf::Synchronized guard(self);
        // Used for the log line alone; with no recorded activity a null is logged and the data is
        // still written.
        const std::optional<double> date = self->activityLogger_->lastActivityDate();
        LWLog::lwLogAtLevel(
            LWLogLevelDebug, "Writing activity to PB with timestamp: %@",
            date ? pf::FormatArg(pf::Plist(pf::Date::fromTimeIntervalSince1970(*date))) : pf::FormatArg(nullptr));
        auto bus = self->bus_.lock();
        if (!bus) return;
        std::optional<pf::Bytes> key;
        // Without a pasteboard key the bus gets an empty optional beside the packed data, and the
        // write is still requested.
        if (auto secret = self->activityLogger_->activityPasteboardKey()) key = pf::Bytes(secret->view());
        bus->writeActivityData(packed, key);
      });
}
