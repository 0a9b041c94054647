/*
 * Turns short C++ descriptions of rules, gateways and client certificates into policy messages,
 * wraps them as configuration objects and hands them to the scripted companions that tunnel tests
 * run against. Tests can use a configuration directly through tunnelingConfigOf, or install it
 * with usePolicy or useClientTLS. The fixture's constructor first prepares the process: it removes
 * a competing URL protocol and points the app's and gateway's names at the local machine.
 */
#include "TunnelTestKit.h"

#include "platform/network/HostScript.h"
#include "platform/network/URLProtocol.h"
#include "policy/PBLWSchema.h"
#include "policy/store/LWAppConfigurationsHelper.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace tunneltest {

pf::Id tunnelingConfigOf(const lw::wire::PBLWTunnelingPolicy& policy) {
  return configtest::make(configtest::with(policy));
}

// Defines exactly one gateway, with id kGatewayID. A rule reaches it only if its tollenID is the
// same; any other id names a gateway the policy lacks.
lw::wire::PBLWTunnelingPolicy policyWith(const std::vector<PolicyRule>& rules, const pf::Bytes& pin,
                                         const std::string& host, std::int32_t port) {
  lw::wire::PBLWTunnelingPolicy policy;
  for (const PolicyRule& r : rules) {
    auto* rule = policy.add_rules();
    rule->set_domain_regex_pattern(r.pattern);
    rule->set_port(r.port);
    rule->set_service(r.service);
    rule->set_tollen_id(r.tollenID);
  }
  auto* tollen = policy.add_tollens();
  tollen->set_id(kGatewayID);
  // The length is passed explicitly because DER is binary and may contain zero bytes.
  tollen->set_tollen_cert(std::string(reinterpret_cast<const char*>(pin.data()), pin.size()));
  tollen->set_external_hostname(host);
  tollen->set_external_port(port);
  tollen->set_protocol_version(1);
  return policy;
}

TunnelTest::TunnelTest() {
  // The base protocol's test class would take the gateway requests too.
  pf::msg::NSURLProtocol::unregisterClass(pf::URLProtocol::runtimeClass(), nettest::testProtocolClass());
  for (const char* name : {kAppHost, kGatewayHost}) {
    EXPECT_TRUE(pf::scriptHostLookup(app.device(), name, {.addresses = {"127.0.0.1"}, .error = {}}).ok());
  }
}

// Stored under key 104, so a second call replaces the earlier policy.
void TunnelTest::usePolicy(const lw::wire::PBLWTunnelingPolicy& policy) {
  companions.script().configurations[104] = tunnelingConfigOf(policy);
}

void TunnelTest::useClientTLS(const std::vector<std::pair<pf::Bytes, std::vector<std::string>>>& entries,
                              bool fallback) {
  lw::wire::PBLWClientTLSConfiguration policy;
  policy.set_use_system_tlsvalidation_fallback(fallback);
  int n = 0;
  for (const auto& [der, domains] : entries) {
    auto* entry = policy.add_client_tls_entries();
    // The counter rises before use, so tags run "tag1", "tag2" and stay distinct within the
    // policy.
    entry->set_cert_tag("tag" + std::to_string(++n));
    entry->set_cert(std::string(reinterpret_cast<const char*>(der.data()), der.size()));
    for (const std::string& d : domains) entry->add_domain_names(d);
  }
  companions.script().configurations[114] = configtest::make(configtest::with(policy));
}

// The port is read from the gateway at the time of the call.
lw::wire::PBLWTunnelingPolicy TunnelTest::defaultPolicy() const {
  return policyWith({{.pattern = "*.intranet.example"}}, gatewayPin.der(), kGatewayHost, gateway.port());
}

// The path is appended right after the port, so it must begin with "/": "/x" with port 81 ends in
// ":81/x".
std::string TunnelTest::appURL(const std::string& pathAndQuery, int port) const {
  return "http://" + std::string(kAppHost) + ":" + std::to_string(port) + pathAndQuery;
}

}  // namespace tunneltest
