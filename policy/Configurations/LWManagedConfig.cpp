/*
 * Maps the managed flag on the wire to a policy value and tells the app's delegate about a new
 * one. The notifyApp message lands in notifyAppOfManaged, which either marks the type unsupported
 * on the engine or queues the delegate call on the main queue. A separate static helper derives an
 * envelope with a chosen managed state from an existing one.
 */
#include "policy/Configurations/LWManagedConfig.h"

#include "base/LWLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/RootMessages.h"
#include "policy/Configurations/LWAuthConfig.h"
#include "policy/detail/LWHostNotice.h"

using ManagedWire = lw::wire::PBLWManaged;

namespace {

const char* managedLogName(std::int64_t value) {
  return value == LWMANAGEDPOLICY_MANAGED ? "managed" : value == LWMANAGEDPOLICY_UNMANAGED ? "unmanaged" : "unknown";
}

void notifyAppOfManaged(LWManagedConfig* self, pf::Sel) {
  namespace sdkDelegate = lw::msg::LanternwayDelegate;
  pf::Id host = lwconfig::delegate();
  if (!host || !pf::msg::NSObject::respondsToSelector(host, sdkDelegate::managedPolicyChanged.sel())) {
    LWLog::lwLogAtLevel(LWLogLevelVerbose, "Received a new managed policy, but the app does not support this policy");
    if (pf::Id engine = lwconfig::engine())
      lw::msg::Lanternway_impl::setStateUnsupportedForConfigurationOfType(engine, self->configurationPB()->type_id());
    return;
  }
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "Notifying app of new managed policy");
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Managed policy is now %@", managedLogName(self->managedPolicy()));
  const pf::Id configuration = self->shared_from_this();
  // The closure holds the configuration itself, not the raw self pointer, so it is still there
  // when the block runs. Facade and delegate are fetched again then, because either may have gone
  // since the check above.
  pf::mainQueue()->async([configuration] {
    pf::Id lanternway = lwconfig::facade();
    pf::Id current = lwconfig::delegate();
    if (lanternway && current)
      sdkDelegate::managedPolicyChanged(current, lanternway, lw::msg::LWManagedConfig::managedPolicy(configuration));
  });
}

}  // namespace

std::int64_t LWManagedConfig::managedPolicy() const {
  switch (managedPolicyPB()->policy_type()) {
    case ManagedWire::ManagedNo: return LWMANAGEDPOLICY_UNMANAGED;
    case ManagedWire::ManagedYes: return LWMANAGEDPOLICY_MANAGED;
    // Wire values other than the two named ones read as unknown, not as unmanaged.
    default: return LWMANAGEDPOLICY_UNKNOWN;
  }
}

PBLWConfiguration LWManagedConfig::createManagedConfigBasedUpon(const PBLWConfiguration& e, bool managed) {
  // Works on a copy of the payload, so its other fields carry over and e stays unchanged; managed
  // = false writes ManagedNo, which managedPolicy reads back as LWMANAGEDPOLICY_UNMANAGED.
  ManagedWire payload(LWConfigurationPayload<ManagedWire>(e).pb());
  payload.set_policy_type(managed ? ManagedWire::ManagedYes : ManagedWire::ManagedNo);
  return LWReplacePayload(e, PBLWManaged::extension(), &payload, kLWLocalConfigurationUUID);
}

pf::Class* LWManagedConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWManagedConfig", LWConfiguration::runtimeClass());
    builder.native<LWManagedConfig>()
        .method(lw::msg::LWManagedConfig::managedPolicy,
                [](LWManagedConfig* self, pf::Sel) { return self->managedPolicy(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, &notifyAppOfManaged);
    LWAddConfigurationClassMethods(builder, PBLWManaged::extension(), LWDefaultPayload<ManagedWire>(), "ManagedPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWManagedConfig", &LWManagedConfig::runtimeClass);
