// The engine as the bus's delegate: what the client app's answer delivers
// (settings, keys, configurations, activity data), a failed app
// verification, and the bus's own requests for a check-in.

#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LWLog.h"
#include "engine/bus/LWSDKSettingsMap.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "keys/Tools/LWCryptoData.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"
#include "policy/LWCertTools.h"

namespace impl = lw::msg::Lanternway_impl;
namespace busDelegate = lw::msg::LWAppInterfaceBusDelegate;
using Self = Lanternway_impl;
using Bus = const pf::Id&;

namespace {

// Handles what the client app's answer brings over the bus. The first settings map to arrive is
// kept for the life of the engine, keys go straight to the key master, configurations are imported
// and then applied, and sealed activity data is opened for the activity logger. The bus's other
// calls are passed on to engine messages. Settings must arrive before anyone asks for them, or the
// getter logs an error and answers a fresh map. Keys travel as borrowed views, valid only while
// the key object lives, and an object of another type gives an empty view.
pf::ByteView keyBytes(const pf::Id& key) {
  auto data = pf::objectAs<LWSensitiveData>(key);
  return data ? data->view() : pf::ByteView();
}

std::string describe(const std::shared_ptr<LWSDKSettingsMap>& settings) {
  return settings ? settings->description() : std::string("(null)");
}

}  // namespace

void Lanternway_impl::receiveSettings(const pf::Id& received) {
  // An object of another type is dropped here without a log line.
  auto settings = pf::objectAs<LWSDKSettingsMap>(received);
  if (!settings) return;
  std::shared_ptr<LWSDKSettingsMap> current = internalSettings_.load();
  if (!current) {
    internalSettings_.store(settings);
    // Key containers made from now on take the kind these settings name.
    LWSensitiveDataContainer::setContainerTypeSource([] {
      // Looked up at each call instead of captured, so the source keeps no engine alive. With no
      // shared engine, or settings of another type, the kind is 'l'.
      std::shared_ptr<Lanternway_impl> engine = shared();
      auto kept = engine ? pf::objectAs<LWSDKSettingsMap>(impl::settings(engine)) : nullptr;
      return kept ? kept->secureContainerType() : 'l';
    });
  } else if (!current->isEqualToSettings(settings.get())) {
    // Only a differing map gets here. The first one stays in force, and an equal one delivered
    // again passes silently.
    LWLog::lwLogAtLevel(LWLogLevelWarning,
                        "WARNING: on the fly settings update is not supported, ignoring. Current: %@ Updated: %@",
                        describe(current), describe(settings));
  }
}

void Lanternway_impl::receiveConfigurations(const pf::Id& delivered) {
  pf::Synchronized guard(this);
  // The plaintext stays in its sensitive buffer until the store has it.
  if (auto plaintext = pf::objectAs<LWSensitiveData>(delivered)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Importing configurations.",
                        "-[Lanternway_impl appInterfaceBus:didReceiveConfigurations:]");
    configurations_->importConfigurations(plaintext->view());
    impl::notifyLanternwayReadyState(this);
  }
  // From here on the steps run on every delivery, even when it held no sensitive data and nothing
  // was imported. They come after the import so that they work from the new configurations.
  impl::configureChromiumHTTPStack(this);
  impl::configureLogLevel(this);
  configurations_->updateSecureFileIOPolicy();
  LWCertTools::sharedInstance().receiveNewInternalAppConfig(configurations_->internalAppConfig());
  // Filled in by the out-of-touch check and handed on, so being out of touch and having to retire
  // stay two separate answers.
  bool retire = false;
  if (impl::isOutOfTouch(this, &retire)) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) Retiring the app due to Out of Touch policy.",
                        "-[Lanternway_impl appInterfaceBus:didReceiveConfigurations:]");
    configurations_->goOutOfTouchAndRetire(retire);
  }
}

bool Lanternway_impl::receiveEncryptedActivity(const pf::Bytes& sealed) {
  std::shared_ptr<const pf::SecretBytes> key = activityLogger_->activityPasteboardKey();
  // Without an activity key the bundle is left unopened and the answer is still true. False is
  // kept for a bundle that the key fails to open.
  if (!key) return true;
  // GCM checks its tag, so a wrong key or altered bytes give no value at all, not garbled activity
  // data.
  std::optional<LWSecretBytes> plain = LWAES256GCMDecryptBundle(key->view(), sealed);
  if (!plain) {
    LWLog::lwLogAtLevel(LWLogLevelError, "ActivityData Reading Error: Invalid PB key.");
    return false;
  }
  // Only that the key served; no byte of it reaches the log.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Activity data opened with the activity key.");
  activityLogger_->updateWithData(pf::Bytes(plain->view()));
  return true;
}

void Lanternway_impl::addBusDelegateMethods(pf::ClassBuilder& builder) {
  builder.protocol(LWAppInterfaceBusDelegateProtocol())
      .method(busDelegate::didReceiveSettings,
              [](Self* self, pf::Sel, Bus, const pf::Id& settings) { self->receiveSettings(settings); })
      .method(busDelegate::didReceiveAppKey,
              [](Self*, pf::Sel, Bus, const pf::Id& appKey, const pf::Id& sharedKey) {
                LWKeymaster::sharedInstance().unlockWithAppKey(keyBytes(appKey), keyBytes(sharedKey));
              })
      .method(busDelegate::didReceiveFirstUnlockKey,
              [](Self*, pf::Sel, Bus, const pf::Id& firstUnlockKey) {
                LWKeymaster::sharedInstance().receiveFirstUnlockKey(keyBytes(firstUnlockKey));
              })
      .method(busDelegate::didReceiveConfigurations,
              [](Self* self, pf::Sel, Bus, const pf::Id& delivered) { self->receiveConfigurations(delivered); })
      .method(busDelegate::handleEncryptedActivityData,
              [](Self* self, pf::Sel, Bus, const pf::Bytes& sealed) { return self->receiveEncryptedActivity(sealed); })
      .method(busDelegate::appVerificationFailed,
              [](Self* self, pf::Sel, Bus) {
                pf::Synchronized guard(self);
                // openURL reads this flag under the same monitor and, once it is set, no longer
                // unauthorizes the app for a bad first check-in URL.
                self->appVerificationFailed_ = true;
                self->configurations_->retireDueToFailedAppVerification();
                // An engine that is not ready yet is told to look at its ready state again, now
                // that the retirement has been recorded. One that is already ready gets no second
                // notice from here.
                if (!self->ready_.load()) impl::notifyLanternwayReadyState(self);
              })
      .method(busDelegate::needsCheckin, [](Self* self, pf::Sel, Bus, bool waiting,
                                            bool force) { impl::doCheckinWaitingForResult(self, waiting, force); })
      .method(busDelegate::willFlipToAgent,
              [](Self* self, pf::Sel, Bus) { impl::applicationWillResignActiveForLanternway(self); })
      .method(impl::settings, [](Self* self, pf::Sel) -> pf::Id {
        if (std::shared_ptr<LWSDKSettingsMap> kept = self->internalSettings_.load()) return kept;
        LWLog::lwLogAtLevel(LWLogLevelError, "INTERNAL ERROR: accessing SDK settings before they became available");
        return LWSDKSettingsMap::make();
      });
}
