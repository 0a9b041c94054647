#pragma once

// Whether the device is managed (type id 110): sent by the client app, or
// synthesized by the store from the auth state. No acknowledgement.

#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWManagedConfig {
inline constinit const pf::Message<std::int64_t()> managedPolicy{"managedPolicy"};
}

class LW_EXPORT LWManagedConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWManaged managedPolicyPB() const { return LWConfigurationPayload<lw::wire::PBLWManaged>(configurationPB()); }
  std::int64_t managedPolicy() const;
  // E with uuid "0" and the wire value managed (2) or unmanaged (1).
  static PBLWConfiguration createManagedConfigBasedUpon(const PBLWConfiguration& e, bool managed);

 protected:
  bool sameForHost(const LWConfiguration& other) const override {
    return static_cast<const LWManagedConfig&>(other).managedPolicy() == managedPolicy();
  }
  const char* sourcePath() const override { return "Configurations/LWManagedConfig"; }
};
