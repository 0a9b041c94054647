/*
 * Reads the policy out of the configuration's payload at each call, through
 * agentCapabilitiesPolicyPB, and keeps no copy of its own.
 */
#pragma once

// What the client app offers (type id 109): the capability bits and the
// bundle identifier of its passcode extension. Acknowledged internally.

#include <string>

#include "policy/LWConfigurationProtocol.h"

// Bits to be combined: 5 is CapabilitySecureFileIO (1) with CapabilityPasscodeExtension (4).
enum LWAgentCapability : std::int32_t {
  CapabilitySecureFileIO = 1,
  CapabilityManagedPolicy = 2,
  CapabilityPasscodeExtension = 4,
};

namespace lw::msg::LWAgentCapabilitiesConfig {
inline constinit const pf::Message<std::int32_t()> capabilities{"capabilities"};
inline constinit const pf::Message<std::string()> passcodeExtensionBundleIdentifier{
    "passcodeExtensionBundleIdentifier"};
}

class LW_EXPORT LWAgentCapabilitiesConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWAgentCapabilitiesPolicy agentCapabilitiesPolicyPB() const {
    return LWConfigurationPayload<lw::wire::PBLWAgentCapabilitiesPolicy>(configurationPB());
  }
  std::int32_t capabilities() const { return agentCapabilitiesPolicyPB()->capabilities(); }
  std::string passcodeExtensionBundleIdentifier() const { return agentCapabilitiesPolicyPB()->passcode_extension_id(); }

 protected:
  // Compares the capability bits alone, so two configurations that differ only in the bundle
  // identifier count as the same. The cast is unchecked: OTHER must be an
  // LWAgentCapabilitiesConfig.
  bool sameForHost(const LWConfiguration& other) const override {
    return static_cast<const LWAgentCapabilitiesConfig&>(other).capabilities() == capabilities();
  }
  const char* sourcePath() const override { return "Configurations/LWAgentCapabilitiesConfig"; }
};
