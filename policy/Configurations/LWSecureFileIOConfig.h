#pragma once

// Whether the host app must use the secure file I/O (type id 108):
// synthesized by the store from the agent capabilities and the auth state.

#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWSecureFileIOConfig {
inline constinit const pf::Message<std::int64_t()> secureFileIOPolicy{"secureFileIOPolicy"};
}

class LW_EXPORT LWSecureFileIOConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWEncryptionPolicy encryptionPolicyPB() const {
    return LWConfigurationPayload<lw::wire::PBLWEncryptionPolicy>(configurationPB());
  }
  std::int64_t secureFileIOPolicy() const;
  // {108, uuid "0", created locally, required when ALLOW}.
  static PBLWConfiguration createDefaultPolicy(bool allow);
  // E itself when it already says ALLOW; else a copy with uuid "0".
  static PBLWConfiguration updatePolicy(const PBLWConfiguration& e, bool allowSecureIO);

 protected:
  bool sameForHost(const LWConfiguration& other) const override {
    return static_cast<const LWSecureFileIOConfig&>(other).secureFileIOPolicy() == secureFileIOPolicy();
  }
  const char* sourcePath() const override { return "Configurations/LWSecureFileIOConfig"; }
};
