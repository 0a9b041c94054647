#pragma once

// The open-in policy (type id 100) with its allow-list of bundle-identifier
// patterns, and the fixed list of share activities the host app excludes.

#include <set>
#include <string>
#include <vector>

#include "policy/LWConfigurationProtocol.h"

enum LWOpenInPolicy : std::int64_t {
  LWOPENINPOLICY_UNAUTHORIZED = 0,
  LWOPENINPOLICY_AUTHORIZED = 1,
  LWOPENINPOLICY_WHITELIST = 2,
};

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
