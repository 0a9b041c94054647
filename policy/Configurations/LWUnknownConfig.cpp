/*
 * Builds the runtime class for policies whose type has no class of its own. The class side answers
 * with neutral values (-1, an empty name, no extension), while an instance reports the type id its
 * envelope carried.
 */
#include "policy/Configurations/LWUnknownConfig.h"

pf::Class* LWUnknownConfig::runtimeClass() {
  static pf::Class* cls = [] {
    namespace proto = lw::msg::LWConfigurationProtocol;
    namespace cls = lw::msg::LWConfigurationClass;
    return pf::ClassBuilder("LWUnknownConfig", LWConfiguration::runtimeClass())
        .native<LWUnknownConfig>()
        .method(proto::typeID,
                [](LWUnknownConfig* self, pf::Sel) -> std::int32_t {
                  // An envelope of type 107 reports 107 even though the class answers -1; an
                  // instance without an envelope also gives -1.
                  return self->hasConfigurationPB() ? self->configurationPB()->type_id() : -1;
                })
        .method(proto::isExternallyEquivalentTo, [](LWUnknownConfig*, pf::Sel, const pf::Id&) { return false; })
        .method(cls::typeID, [](pf::Class*, pf::Sel) -> std::int32_t { return -1; })
        .method(cls::policyName, [](pf::Class*, pf::Sel) { return std::string(); })
        .method(proto::extensionField, [](pf::Class*, pf::Sel) -> const lwpb::ExtensionDescriptor* { return nullptr; })
        .method(proto::defaultExtension,
                [](pf::Class*, pf::Sel) { return std::shared_ptr<const google::protobuf::Message>(); })
        .protocol(LWConfigurationProtocolProtocol())
        .build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWUnknownConfig", &LWUnknownConfig::runtimeClass);
