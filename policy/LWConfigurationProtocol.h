#pragma once

// The interface of one configuration class: a runtime class that wraps one
// PBLWConfiguration with its policy payload (the extension whose field
// number is the type id), derives the values the engine and the host app
// read, and tells them about itself. LWConfiguration is the native base
// every class of the family shares; the classes themselves live in
// policy/Configurations/, one file each.
//
// Class side: typeID and policyName are the engine's
// lw::msg::LWConfigurationClass messages; extensionField and
// defaultExtension are declared here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "base/LWEngineMessages.h"
#include "policy/LWConfigurationClassMessages.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "policy/PBLWSchema.h"

// ConfigurationState, as reported to the server.
inline constexpr std::int32_t ConfigurationStatePending = 0;
inline constexpr std::int32_t ConfigurationStateApplied = 1;
inline constexpr std::int32_t ConfigurationStateUnsupported = 2;
inline constexpr std::int32_t ConfigurationStateError = 3;
inline constexpr std::int32_t ConfigurationStateCreatedLocally = 4;
inline constexpr std::int32_t ConfigurationStateResetToDefault = 5;

// A uuid the library made or changed itself; never skipped as already known.
inline constexpr const char* kLWLocalConfigurationUUID = "0";

namespace lw::msg::LWConfigurationProtocol {
inline constinit const pf::Message<std::int32_t()> typeID{"typeID"};
// YES when OTHER (nil allowed) looks the same to the host app.
inline constinit const pf::Message<bool(const pf::Id& other)> isExternallyEquivalentTo{"isExternallyEquivalentTo:"};
inline constinit const pf::Message<void()> notifyApp{"notifyApp"};
inline constinit const pf::Message<void()> notifyInternally{"notifyInternally"};
inline constinit const pf::Message<PBLWConfiguration()> configurationPB{"configurationPB"};
inline constinit const pf::Message<void(const PBLWConfiguration&)> setConfigurationPB{"setConfigurationPB:"};
// The payload's extension descriptor; null for a type without a class.
inline constinit const pf::ClassMessage<const lwpb::ExtensionDescriptor*()> extensionField{"extensionField"};
// The payload with every field at its schema default (per class); null
// for a type without a class.
inline constinit const pf::ClassMessage<std::shared_ptr<const google::protobuf::Message>()> defaultExtension{
    "defaultExtension"};
}  // namespace lw::msg::LWConfigurationProtocol

LW_EXPORT pf::Protocol* LWConfigurationProtocolProtocol();

// The native state of every configuration object.
class LW_EXPORT LWConfiguration : public pf::Object {
 public:
  // The family's base class "LWConfiguration" (below NSObject).
  static pf::Class* runtimeClass();

  // Whether an envelope was accepted.
  bool hasConfigurationPB() const { return hasConfiguration_; }
  // The envelope is replaced whole (under the engine lock) while URL-loading
  // threads may read it: readers take their own reference.
  PBLWConfiguration configurationPB() const { return *std::atomic_load(&configuration_); }

 protected:
  friend struct LWConfigurationMethods;
  // The class's payload was found in ENVELOPE: derive the values.
  virtual void derive(const PBLWConfiguration& envelope) { (void)envelope; }
  // Same type id assumed; YES when the host would see no difference.
  virtual bool sameForHost(const LWConfiguration& other) const {
    (void)other;
    return false;
  }
  // The class's source, named in internal-error lines.
  virtual const char* sourcePath() const = 0;
  // Unknown configurations keep any envelope.
  virtual bool acceptsAnyEnvelope() const { return false; }

  std::shared_ptr<const PBLWConfiguration> configuration_ = std::make_shared<const PBLWConfiguration>();
  std::atomic<bool> hasConfiguration_{false};
};

// The payload of CONFIGURATION under the class's descriptor, or its
// default when absent.
template <class V>
lwpb::Message<V> LWConfigurationPayload(const PBLWConfiguration& configuration) {
  auto value = configuration.getExtension(lwpb::Message<V>::extension());
  return value ? *value : lwpb::Message<V>();
}

// Adds the family's class methods to a class below LWConfiguration: the
// type id and descriptor of the payload, its default and the policy name.
LW_EXPORT pf::ClassBuilder& LWAddConfigurationClassMethods(
    pf::ClassBuilder& builder, const lwpb::ExtensionDescriptor& extension,
    std::function<std::shared_ptr<const google::protobuf::Message>()> defaultPayload, std::string policyName);

// The built default of payload V (every field at its schema default).
template <class V>
std::function<std::shared_ptr<const google::protobuf::Message>()> LWDefaultPayload() {
  return [] {
    static const std::shared_ptr<const google::protobuf::Message> payload = std::make_shared<V>();
    return payload;
  };
}
