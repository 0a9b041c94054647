#pragma once

// Configurations the store tests deliver: a blocked print policy, one
// tunnelling rule, an app configuration that may ask for the tunnelling
// cache, and their delivery as the server sends them.

#include <string>
#include <vector>

#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace storetest {

inline PBLWConfiguration blockedPrint(const std::string& uuid) {
  lw::wire::PBLWPrintPolicy p;
  p.set_policy_type(lw::wire::PBLWPrintPolicy::PrintBlocked);
  return configtest::with(p, uuid, 1);
}

inline PBLWConfiguration tunneling() {
  lw::wire::PBLWTunnelingPolicy p;
  auto* rule = p.add_rules();
  rule->set_domain_regex_pattern("*.example.com");
  rule->set_port(443);
  rule->set_service("web");
  return configtest::with(p, "t1", 1);
}

// UUID "c1" when it caches the tunnelling configuration, else "c0".
inline PBLWConfiguration appConfig(bool cacheTunneling) {
  pf::PlistDictionary d{{"should_cache_tunneling_config", pf::Plist(cacheTunneling)}};
  lw::wire::PBLWAppConfigPolicy p;
  const pf::Bytes bytes = *pf::Plist(std::move(d)).write(pf::PlistFormat::XML);
  p.set_configuration(std::string(bytes.begin(), bytes.end()));
  return configtest::with(p, cacheTunneling ? "c1" : "c0", 1);
}

// A binary property list of the messages under "0", "1", ...
inline pf::Bytes delivered(const std::vector<PBLWConfiguration>& messages) {
  pf::PlistDictionary d;
  int i = 0;
  for (const auto& m : messages) d.set(std::to_string(i++), pf::Plist(pf::Bytes(pf::ByteView(m.data()))));
  return *pf::Plist(std::move(d)).write(pf::PlistFormat::Binary);
}

}  // namespace storetest
