/*
 * Builds the runtime class through which the capabilities policy is read by selector. The getters
 * forward to the native methods, and notifyInternally only acknowledges the configuration, without
 * passing its values to the engine. The class is built once, on the first call.
 */
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"

#include "policy/detail/LWHostNotice.h"

pf::Class* LWAgentCapabilitiesConfig::runtimeClass() {
  static pf::Class* cls = [] {
    namespace capabilitiesConfig = lw::msg::LWAgentCapabilitiesConfig;
    pf::ClassBuilder builder("LWAgentCapabilitiesConfig", LWConfiguration::runtimeClass());
    builder.native<LWAgentCapabilitiesConfig>()
        .method(capabilitiesConfig::capabilities,
                [](LWAgentCapabilitiesConfig* self, pf::Sel) { return self->capabilities(); })
        .method(capabilitiesConfig::passcodeExtensionBundleIdentifier,
                [](LWAgentCapabilitiesConfig* self, pf::Sel) { return self->passcodeExtensionBundleIdentifier(); })
        .method(lw::msg::LWConfigurationProtocol::notifyInternally, [](LWAgentCapabilitiesConfig* self, pf::Sel) {
          // The configuration must already be owned by a shared pointer here, or shared_from_this
          // fails.
          lwconfig::acknowledgeInternally(self->shared_from_this());
        });
    LWAddConfigurationClassMethods(builder, PBLWAgentCapabilitiesPolicy::extension(),
                                   LWDefaultPayload<lw::wire::PBLWAgentCapabilitiesPolicy>(),
                                   "AgentCapabilitiesPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWAgentCapabilitiesConfig", &LWAgentCapabilitiesConfig::runtimeClass);
