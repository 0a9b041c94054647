#pragma once

// The administrator's app configuration (type id 105): the full property
// list for the library (its reserved keys configure logging, networking,
// blurring, access control and client certificates) and a copy without the
// reserved keys for the host app.

#include "platform/foundation/Plist.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWAppConfigConfig {
inline constinit const pf::Message<pf::PlistDictionary()> appConfig{"appConfig"};
inline constinit const pf::Message<pf::PlistDictionary()> appConfigInternal{"appConfigInternal"};
}

class LW_EXPORT LWAppConfigConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWAppConfigPolicy appConfigPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWAppConfigPolicy>(configurationPB());
  }
  // Parsed anew at each call; empty when absent or unreadable.
  pf::PlistDictionary appConfigInternal() const;
  pf::PlistDictionary appConfig() const { return configDictAfterRedactingLanternwayConfigParams(appConfigInternal()); }
  static pf::PlistDictionary configDictAfterRedactingLanternwayConfigParams(const pf::PlistDictionary& dictionary);

 protected:
  bool sameForHost(const LWConfiguration& other) const override {
    return static_cast<const LWAppConfigConfig&>(other).appConfig() == appConfig();
  }
  const char* sourcePath() const override { return "Configurations/LWAppConfigConfig"; }
};
