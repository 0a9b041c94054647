/*
 * Builds the runtime side of the configuration family: the protocol, the base class
 * "LWConfiguration" and the class methods that a class below it needs. A message sent to a
 * configuration object lands in a static function here, which checks its argument and then calls
 * the object's virtual hooks. The base class defines no class-side methods itself;
 * LWAddConfigurationClassMethods supplies them, and the instance-side typeID and the envelope
 * check rely on them.
 */
#include "base/LWLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "policy/LWConfigurationProtocol.h"

namespace proto = lw::msg::LWConfigurationProtocol;
namespace cls = lw::msg::LWConfigurationClass;

pf::Protocol* LWConfigurationProtocolProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("LWConfigurationProtocol")
                                      .adopt("NSObject")
                                      .method(proto::typeID)
                                      .method(proto::isExternallyEquivalentTo)
                                      .method(proto::notifyApp)
                                      .method(proto::notifyInternally)
                                      .method(proto::configurationPB)
                                      .method(proto::setConfigurationPB)
                                      .method(cls::typeID)
                                      .method(proto::extensionField)
                                      .method(proto::defaultExtension)
                                      .method(cls::policyName)
                                      .build();
  return protocol;
}

struct LWConfigurationMethods {
  static void setConfigurationPB(LWConfiguration* self, pf::Sel, const PBLWConfiguration& envelope) {
    // Asked of the object's actual class, so each class checks for its own payload. On a mismatch
    // the method returns before any store, and the earlier envelope and derived values stay as
    // they were.
    const lwpb::ExtensionDescriptor* extension = proto::extensionField(self->isa());
    if (!self->acceptsAnyEnvelope() && (!extension || !envelope.hasExtension(*extension))) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Internal error: Set incorrect extension type in %s", self->sourcePath());
      return;
    }
    // The envelope is published before the flag, so a thread that sees hasConfigurationPB() true
    // also finds an accepted envelope. It does not promise that derive() has finished.
    std::atomic_store(&self->configuration_, std::make_shared<const PBLWConfiguration>(envelope));
    self->hasConfiguration_ = true;
    self->derive(envelope);
  }

  static bool isExternallyEquivalentTo(LWConfiguration* self, pf::Sel, const pf::Id& other) {
    if (!other) return false;
    auto* that = pf::objectAs<LWConfiguration>(other.get());
    // sameForHost takes the same type id for granted, so the ids must be compared before it is
    // called. Nil is an ordinary "not equivalent" and is not logged; a wrong type is.
    if (!that || proto::typeID(other) != proto::typeID(self)) {
      LWLog::lwLogAtLevel(LWLogLevelError, "Internal error: Compared to incorrect configuration type in %s",
                          self->sourcePath());
      return false;
    }
    return self->sameForHost(*that);
  }

  // The two notify methods are empty here, so a class with nothing to announce need not define
  // them.
  static pf::Class* buildClass() {
    return pf::ClassBuilder("LWConfiguration")
        .native<LWConfiguration>()
        .method(proto::configurationPB, [](LWConfiguration* self, pf::Sel) { return self->configurationPB(); })
        .method(proto::setConfigurationPB, &setConfigurationPB)
        .method(proto::typeID, [](LWConfiguration* self, pf::Sel) -> std::int32_t { return cls::typeID(self->isa()); })
        .method(proto::isExternallyEquivalentTo, &isExternallyEquivalentTo)
        .method(proto::notifyApp, [](LWConfiguration*, pf::Sel) {})
        .method(proto::notifyInternally, [](LWConfiguration*, pf::Sel) {})
        .build();
  }
};

pf::Class* LWConfiguration::runtimeClass() {
  static pf::Class* cls = LWConfigurationMethods::buildClass();
  return cls;
}

PF_REGISTER_CLASS("LWConfiguration", &LWConfiguration::runtimeClass);

pf::ClassBuilder& LWAddConfigurationClassMethods(
    pf::ClassBuilder& builder, const lwpb::ExtensionDescriptor& extension,
    std::function<std::shared_ptr<const google::protobuf::Message>()> defaultPayload, std::string policyName) {
  const std::int32_t type = extension.fieldNumber();
  // The class keeps the descriptor's address, so the descriptor must live as long as the class;
  // those of LanternwayRoot are never destroyed. The type id is its field number, such as 104 for
  // the tunnelling policy.
  const lwpb::ExtensionDescriptor* descriptor = &extension;
  return builder.method(cls::typeID, [type](pf::Class*, pf::Sel) { return type; })
      .method(proto::extensionField, [descriptor](pf::Class*, pf::Sel) { return descriptor; })
      .method(proto::defaultExtension, [defaultPayload](pf::Class*, pf::Sel) { return defaultPayload(); })
      .method(cls::policyName, [policyName](pf::Class*, pf::Sel) { return policyName; })
      .protocol(LWConfigurationProtocolProtocol());
}
