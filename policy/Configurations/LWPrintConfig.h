/*
 * Declares a print policy that is computed from the held envelope at each call, with no cached
 * copy, so there is nothing to derive and two configurations are compared by the computed value.
 */
#pragma once

// The print policy (type id 102): printing allowed (1) or not (0).

#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWPrintConfig {
inline constinit const pf::Message<std::int64_t()> printPolicy{"printPolicy"};
}

class LW_EXPORT LWPrintConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWPrintPolicy printPolicyPB() const { return LWConfigurationPayload<lw::wire::PBLWPrintPolicy>(configurationPB()); }
  std::int64_t printPolicy() const;

 protected:
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWPrintConfig"; }
};
