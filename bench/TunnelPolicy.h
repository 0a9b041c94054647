#pragma once

// What the tunnel benchmarks hand the engine: app keys and a tunnelling
// configuration for "*.intranet.example" on any port through one gateway.

#include <cstdint>
#include <string>

#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"
#include "policy/PBLWSchema.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace lwbench {

inline pf::Bytes key32(std::uint8_t seed) {
  pf::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 11 + 3 * i);
  return key;
}

// Through the gateway HOST:PORT, pinned to PIN (its certificate's DER).
inline pf::Id tunnelingConfig(const pf::Bytes& pin, const std::string& host, int port) {
  constexpr std::int64_t kGatewayID = 7;
  lw::wire::PBLWTunnelingPolicy policy;
  auto* rule = policy.add_rules();
  rule->set_domain_regex_pattern("*.intranet.example");
  rule->set_port(0);
  rule->set_service("bench");
  rule->set_tollen_id(kGatewayID);
  auto* gateway = policy.add_tollens();
  gateway->set_id(kGatewayID);
  gateway->set_tollen_cert(std::string(reinterpret_cast<const char*>(pin.data()), pin.size()));
  gateway->set_external_hostname(host);
  gateway->set_external_port(port);
  gateway->set_protocol_version(1);
  return configtest::make(configtest::with(policy));
}

}  // namespace lwbench
