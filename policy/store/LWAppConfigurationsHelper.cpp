/*
 * Maps type ids to configuration classes and turns messages into configuration objects.
 * createConfigurationFromPB picks the class by id, decides whether the message's payload stands or
 * is replaced, and wraps the result in an object of that class. Defaults take the same path,
 * starting from a pending message built here. The class lists also steer the store, which fills
 * gaps in the mandatory one on load.
 */
#include "policy/store/LWAppConfigurationsHelper.h"

#include "platform/runtime/RootMessages.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWAppConfigConfig.h"
#include "policy/Configurations/LWAuthConfig.h"
#include "policy/Configurations/LWDragAndDropConfig.h"
#include "policy/Configurations/LWManagedConfig.h"
#include "policy/Configurations/LWOpenInConfig.h"
#include "policy/Configurations/LWPasscodeConfig.h"
#include "policy/Configurations/LWPasteboardConfig.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWSecureFileIOConfig.h"
#include "policy/Configurations/LWTLSConfiguration.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "policy/Configurations/LWUnknownConfig.h"
#include "policy/PBLWWire.h"

namespace proto = lw::msg::LWConfigurationProtocol;

// Built on the first call and then shared. A class added here is given to existing stores at their
// next load, from the cache or as a default.
const std::vector<pf::Class*>& LWAppConfigurationsHelper::mandatoryConfigurationClasses() {
  static const std::vector<pf::Class*> classes{LWManagedConfig::runtimeClass(),     LWAuthConfig::runtimeClass(),
                                               LWAppConfigConfig::runtimeClass(),   LWOpenInConfig::runtimeClass(),
                                               LWDragAndDropConfig::runtimeClass(), LWPasscodeConfig::runtimeClass(),
                                               LWPasteboardConfig::runtimeClass(),  LWPrintConfig::runtimeClass(),
                                               LWTunnelingConfig::runtimeClass(),   LWTLSConfiguration::runtimeClass()};
  return classes;
}

// Loading does not add these, so code that reads them must cope with their absence.
const std::vector<pf::Class*>& LWAppConfigurationsHelper::optionalConfigurationClases() {
  static const std::vector<pf::Class*> classes{LWSecureFileIOConfig::runtimeClass(),
                                               LWAgentCapabilitiesConfig::runtimeClass()};
  return classes;
}

std::vector<pf::Class*> LWAppConfigurationsHelper::allConfigurationClasses() {
  std::vector<pf::Class*> all = mandatoryConfigurationClasses();
  all.insert(all.end(), optionalConfigurationClases().begin(), optionalConfigurationClases().end());
  return all;
}

// The first match wins, so type ids must be unique across both lists. LWUnknownConfig is in
// neither list and cannot be found here.
pf::Class* LWAppConfigurationsHelper::configurationClassForTypeID(std::int32_t typeID) {
  for (pf::Class* cls : allConfigurationClasses())
    if (lw::msg::LWConfigurationClass::typeID(cls) == typeID) return cls;
  return nullptr;
}

namespace {

pf::Id wrap(pf::Class* cls, const PBLWConfiguration& m) {
  pf::Id object = pf::msg::NSObject::init(pf::msg::NSObject::alloc(cls));
  proto::setConfigurationPB(object, m);
  return object;
}

}  // namespace

pf::Id LWAppConfigurationsHelper::createConfigurationFromPB(const PBLWConfiguration& m) {
  pf::Class* cls = configurationClassForTypeID(m->type_id());
  if (!cls) {
    // The copy keeps what was delivered, uuid and type id included; only the state and its text
    // change.
    PBLWConfiguration_Builder copy = PBLWConfiguration::builderWithPrototype(m);
    copy->set_state(lw::wire::PBLWConfiguration::ConfigurationStateUnsupported);
    copy->set_state_message(kLWUnsupportedConfigurationMessage);
    return wrap(LWUnknownConfig::runtimeClass(), copy.buildPartial());
  }
  const lwpb::ExtensionDescriptor* extension = proto::extensionField(cls);
  const bool reset = m->state() == lw::wire::PBLWConfiguration::ConfigurationStateResetToDefault;
  // A reset wins over a carried payload: a message that has its extension but is in state
  // ResetToDefault still goes on to the replacement below.
  if (m.hasExtension(*extension) && !reset) return wrap(cls, m);
  std::shared_ptr<const google::protobuf::Message> payload;
  if (cls == LWAuthConfig::runtimeClass()) {
    // The auth payload it carries, or the empty one (not the first-time text).
    payload = std::make_shared<lw::wire::PBLWAuthPolicy>(LWConfigurationPayload<lw::wire::PBLWAuthPolicy>(m).pb());
  } else {
    payload = proto::defaultExtension(cls);
  }
  return wrap(cls, LWReplacePayload(m, *extension, payload.get(), nullptr));
}

pf::Id LWAppConfigurationsHelper::createDefaultConfigurationOfClass(pf::Class* configurationClass) {
  const lwpb::ExtensionDescriptor* extension = proto::extensionField(configurationClass);
  // A class without an extension field has no payload to default, so no object is made.
  if (!extension) return nullptr;
  PBLWConfiguration_Builder builder;
  builder->set_type_id(lw::msg::LWConfigurationClass::typeID(configurationClass));
  // Marks a configuration that was not delivered. importConfiguration does not skip on this uuid,
  // so the first delivered version is not mistaken for one already held.
  builder->set_uuid(kLWLocalConfigurationUUID);
  builder->set_state(lw::wire::PBLWConfiguration::ConfigurationStatePending);
  std::shared_ptr<const google::protobuf::Message> payload = proto::defaultExtension(configurationClass);
  return createConfigurationFromPB(LWReplacePayload(builder.buildPartial(), *extension, payload.get(), nullptr));
}

// 0 gives Unsupported, and values other than 0 and 1, such as 2 or -1, give Error. 1 gives
// Applied, except after ResetToDefault, where it gives Pending: the reset is done and the type is
// back in the state a fresh default has.
std::int32_t LWAppConfigurationsHelper::stateForAcknowledgement(std::int64_t acknowledgement, std::int32_t current) {
  if (acknowledgement == 0) return ConfigurationStateUnsupported;
  if (acknowledgement == 1)
    return current == ConfigurationStateResetToDefault ? ConfigurationStatePending : ConfigurationStateApplied;
  return ConfigurationStateError;
}
