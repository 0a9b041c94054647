/*
 * Maps the encryption payload to required or optional secure file I/O, and builds the envelopes
 * that carry such a policy when it is decided locally. createDefaultPolicy starts from an empty
 * envelope, updatePolicy from an existing one, and both take the wire value from wireFor, so they
 * agree on what the flag means. A new policy reaches the host app through the shared callback
 * notice.
 */
#include "policy/Configurations/LWSecureFileIOConfig.h"

#include "policy/Configurations/LWAuthConfig.h"
#include "policy/detail/LWHostNotice.h"

using EncryptionWire = lw::wire::PBLWEncryptionPolicy;

namespace {
// A true flag makes secure file I/O mandatory, and a false one leaves it optional rather than
// forbidding it.
EncryptionWire::PolicyType wireFor(bool allow) {
  return allow ? EncryptionWire::SecureFileIORequired : EncryptionWire::SecureFileIOOptional;
}
}  // namespace

std::int64_t LWSecureFileIOConfig::secureFileIOPolicy() const {
  // Wire values other than required read as optional.
  return encryptionPolicyPB()->policy_type() == EncryptionWire::SecureFileIORequired ? LWSECUREFILEIOPOLICY_REQUIRED
                                                                                     : LWSECUREFILEIOPOLICY_OPTIONAL;
}

PBLWConfiguration LWSecureFileIOConfig::createDefaultPolicy(bool allow) {
  PBLWConfiguration_Builder builder;
  // The type id comes from the same extension that places the payload, so the two cannot disagree.
  builder->set_type_id(PBLWEncryptionPolicy::extension().fieldNumber());
  builder->set_uuid(kLWLocalConfigurationUUID);
  builder->set_state(lw::wire::PBLWConfiguration::ConfigurationStateCreatedLocally);
  EncryptionWire payload;
  payload.set_policy_type(wireFor(allow));
  // The uuid is already set on the builder, so none is passed here.
  return LWReplacePayload(builder.buildPartial(), PBLWEncryptionPolicy::extension(), &payload, nullptr);
}

PBLWConfiguration LWSecureFileIOConfig::updatePolicy(const PBLWConfiguration& e, bool allowSecureIO) {
  EncryptionWire payload(LWConfigurationPayload<EncryptionWire>(e).pb());
  // An unchanged value returns before the uuid is touched: required with true gives back e and its
  // own uuid, while optional with true gives a required copy with the local uuid.
  if (payload.policy_type() == wireFor(allowSecureIO)) return e;
  payload.set_policy_type(wireFor(allowSecureIO));
  return LWReplacePayload(e, PBLWEncryptionPolicy::extension(), &payload, kLWLocalConfigurationUUID);
}

pf::Class* LWSecureFileIOConfig::runtimeClass() {
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LWSecureFileIOConfig", LWConfiguration::runtimeClass());
    builder.native<LWSecureFileIOConfig>()
        .method(lw::msg::LWSecureFileIOConfig::secureFileIOPolicy,
                [](LWSecureFileIOConfig* self, pf::Sel) { return self->secureFileIOPolicy(); })
        .method(lw::msg::LWConfigurationProtocol::notifyApp, [](LWSecureFileIOConfig* self, pf::Sel) {
          static const lwconfig::CallbackNotice notice{
              "Notifying app of new secure file IO policy",
              "Secure file IO policy is now %@",
              "Received a new secure file IO policy, but the app does not support this policy",
              "Lanternway received EncryptionPolicy (%i) and informed %@",
              &lw::msg::Lanternway_impl::secureFileIOPolicyApplied,
              &lw::msg::LanternwayDelegate::secureFileIOPolicyChanged};
          // The last function supplies the names for this policy's values, required and optional.
          lwconfig::notifyWithCallback(
              notice, lw::msg::LWConfigurationProtocol::typeID(self), self->shared_from_this(),
              [](const pf::Id& c) { return lw::msg::LWSecureFileIOConfig::secureFileIOPolicy(c); },
              [](std::int64_t value) { return value == LWSECUREFILEIOPOLICY_REQUIRED ? "required" : "optional"; });
        });
    LWAddConfigurationClassMethods(builder, PBLWEncryptionPolicy::extension(), LWDefaultPayload<EncryptionWire>(),
                                   "EncryptionPolicy");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWSecureFileIOConfig", &LWSecureFileIOConfig::runtimeClass);
