#pragma once

// The open-in policy (type id 100) with its allow-list of bundle-identifier
// patterns, and the fixed list of share activities the host app excludes.

#include <set>
#include <string>
#include <vector>

#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWOpenInConfig {
inline constinit const pf::Message<std::int64_t()> openInPolicy{"openInPolicy"};
inline constinit const pf::Message<std::set<std::string>()> openInWhitelist{"openInWhitelist"};
}

class LW_EXPORT LWOpenInConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWDocumentInteractionPolicy documentInteractionPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWDocumentInteractionPolicy>(configurationPB());
  }
  std::int64_t openInPolicy() const;
  std::set<std::string> openInWhitelist() const;
  // The same whatever the policy.
  static const std::vector<std::string>& excludedAppleActivityTypes();

 protected:
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWOpenInConfig"; }
};
