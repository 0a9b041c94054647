/*
 * Reads the passcode payload and hands a new policy to the engine, not to the host app. derive
 * works out the authentication mechanism, the device-lock settings and the sealed pasteboard key
 * ahead of time, while requirement, timeout and pasteboard name are read from the payload on
 * demand. The key stays in its container until activityPasteboardKey opens it, which sameForHost
 * also does for its comparison.
 */
#include "policy/Configurations/LWPasscodeConfig.h"

#include "policy/detail/LWHostNotice.h"

using PasscodeWire = lw::wire::PBLWPasscodePolicy;

bool LWPasscodeConfig::passcodeRequirement() const {
  return passcodePolicy()->required() == PasscodeWire::PasscodeRequired;
}

std::optional<std::string> LWPasscodeConfig::activityPasteboardName() const {
  const PBLWPasscodePolicy policy = passcodePolicy();
  // Presence decides, so a name that was sent empty comes back as an empty string and not as
  // nothing.
  if (!policy->has_activity_pasteboard_name()) return std::nullopt;
  return policy->activity_pasteboard_name();
}

std::shared_ptr<LWSensitiveData> LWPasscodeConfig::activityPasteboardKey() const {
  // The local shared pointer keeps the container alive while its data is opened, even if derive
  // swaps the member meanwhile.
  std::shared_ptr<LWSensitiveDataContainer> container = std::atomic_load(&activityKeyContainer_);
  return container ? container->data() : nullptr;
}

void LWPasscodeConfig::derive(const PBLWConfiguration&) {
  const PBLWPasscodePolicy policy = passcodePolicy();
  // An explicit device mechanism gives 1; an absent field or another mechanism gives 0.
  currentAuthMechanism_ = policy->has_current_auth_mechanism() &&
                                  policy->current_auth_mechanism() == PasscodeWire::AuthenticationMechanismDevice
                              ? 1
                              : 0;
  shouldLockContainerOnDeviceLock_ =
      policy->has_lock_lanternway_container_on_device_lock() && policy->lock_lanternway_container_on_device_lock();
  const auto& listeners = policy->i_osapis_for_monitoring_device_lock_state();
  // Listeners are taken over only with the container lock on: two names sent with the lock off are
  // not recorded.
  if (shouldLockContainerOnDeviceLock_ && !listeners.empty())
    listOfListeners_ = std::vector<std::string>(listeners.begin(), listeners.end());
  // Cleared first, so a policy that carries no key does not leave the previous one in place.
  std::atomic_store(&activityKeyContainer_, std::shared_ptr<LWSensitiveDataContainer>());
  if (policy->has_activity_pasteboard_key())
    std::atomic_store(&activityKeyContainer_,
                      LWSensitiveDataContainer::containerWithData(pf::ByteView(policy->activity_pasteboard_key())));
}

bool LWPasscodeConfig::sameForHost(const LWConfiguration& other) const {
  const auto& that = static_cast<const LWPasscodeConfig&>(other);
  // Judged by this configuration's name and key: without them it is never
  // the same, so such a policy reaches the engine at every delivery.
  const std::optional<std::string> name = activityPasteboardName();
  const std::shared_ptr<LWSensitiveData> key = activityPasteboardKey();
  if (!name || !key) return false;
  const std::shared_ptr<LWSensitiveData> otherKey = that.activityPasteboardKey();
  // The other side may lack a key, so otherKey is tested before its view is read. The keys are
  // compared through their views, not as pointers.
  return passcodeRequirement() == that.passcodeRequirement() && inactivityTimeout() == that.inactivityTimeout() &&
         name == that.activityPasteboardName() && otherKey && key->view() == otherKey->view() &&
         currentAuthMechanism() == that.currentAuthMechanism();
}

pf::Class* LWPasscodeConfig::runtimeClass() {
  static pf::Class* cls = [] {
    namespace passcodeConfig = lw::msg::LWPasscodeConfig;
    pf::ClassBuilder builder("LWPasscodeConfig", LWConfiguration::runtimeClass());
    builder.native<LWPasscodeConfig>()
        .method(passcodeConfig::passcodeRequirement,
                [](LWPasscodeConfig* self, pf::Sel) { return self->passcodeRequirement(); })
        .method(passcodeConfig::inactivityTimeout,
                [](LWPasscodeConfig* self, pf::Sel) { return self->inactivityTimeout(); })
        .method(lw::msg::LWConfigurationProtocol::notifyInternally, [](LWPasscodeConfig* self, pf::Sel) {
          // Without an engine the message does nothing.
          if (pf::Id engine = lwconfig::engine())
            lw::msg::Lanternway_impl::passcodeConfigChangedTo(engine, self->shared_from_this());
        });
    LWAddConfigurationClassMethods(builder, PBLWPasscodePolicy::extension(), LWDefaultPayload<PasscodeWire>(),
                                   "PasscodePolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWPasscodeConfig", &LWPasscodeConfig::runtimeClass);
