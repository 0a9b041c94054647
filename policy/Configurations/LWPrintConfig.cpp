/*
 * Reduces the print payload to allowed or not and reports a new policy to the host app through the
 * shared callback notice, which pairs the log texts with the facade and delegate messages to use.
 */
#include "policy/Configurations/LWPrintConfig.h"

#include "policy/detail/LWHostNotice.h"

std::int64_t LWPrintConfig::printPolicy() const {
  // Only PrintBlocked forbids printing; other wire values, even ones this code does not name,
  // count as authorized.
  return printPolicyPB()->policy_type() == lw::wire::PBLWPrintPolicy::PrintBlocked ? LWPRINTPOLICY_UNAUTHORIZED
                                                                                   : LWPRINTPOLICY_AUTHORIZED;
}

bool LWPrintConfig::sameForHost(const LWConfiguration& other) const {
  return static_cast<const LWPrintConfig&>(other).printPolicy() == printPolicy();
}

pf::Class* LWPrintConfig::runtimeClass() {
  // The static initializer builds the class on the first call and later calls get the same
  // pointer; threads that arrive during the build wait for it.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWPrintConfig", LWConfiguration::runtimeClass());
    builder.native<LWPrintConfig>()
        .method(lw::msg::LWPrintConfig::printPolicy, [](LWPrintConfig* self, pf::Sel) { return self->printPolicy(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, [](LWPrintConfig* self, pf::Sel) {
          static const lwconfig::CallbackNotice notice{
              "Notifying app of new print policy",
              "Print policy is now %@",
              "Received a new print policy, but the app does not support this policy",
              "Lanternway received PrintPolicy (%i) and informed %@",
              &lw::msg::Lanternway_impl::printPolicyApplied,
              &lw::msg::LanternwayDelegate::printPolicyChanged};
          // The value is passed as a function of the configuration, so the helper can read it when
          // it needs it.
          lwconfig::notifyWithCallback(notice, lw::msg::LWConfigurationProtocol::typeID(self), self->shared_from_this(),
                                       [](const pf::Id& c) { return lw::msg::LWPrintConfig::printPolicy(c); });
        });
    LWAddConfigurationClassMethods(builder, PBLWPrintPolicy::extension(), LWDefaultPayload<lw::wire::PBLWPrintPolicy>(),
                                   "PrintPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWPrintConfig", &LWPrintConfig::runtimeClass);
