#pragma once

// What the tunnel tests share: a ready engine whose tunnelling policy sends
// "*.intranet.example" through a loopback gateway "gw.example" (both names
// scripted to 127.0.0.1), the gateway's pinned self-signed certificate, and
// a policy builder.

#include <string>
#include <utility>
#include <vector>

#include "NetworkTestKit.h"
#include "policy/PBLWSchema.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/LoopbackServer.h"

namespace tunneltest {

inline constexpr const char* kAppHost = "app.intranet.example";
inline constexpr const char* kGatewayHost = "gw.example";
inline constexpr std::int64_t kGatewayID = 7;

struct PolicyRule {
  std::string pattern;
  std::int32_t port = 0;
  std::string service = "svc";
  std::int64_t tollenID = kGatewayID;
};

// A tunnelling configuration object (LWTunnelingConfig) of POLICY.
pf::Id tunnelingConfigOf(const lw::wire::PBLWTunnelingPolicy& policy);
// A policy of RULES through one gateway at HOST:PORT pinned to PIN.
lw::wire::PBLWTunnelingPolicy policyWith(const std::vector<PolicyRule>& rules, const pf::Bytes& pin,
                                         const std::string& host, std::int32_t port);

class TunnelTest : public nettest::NetworkTest {
 protected:
  TunnelTest();
  // Installs POLICY as the engine's tunnelling configuration.
  void usePolicy(const lw::wire::PBLWTunnelingPolicy& policy);
  // The default policy: "*.intranet.example" on any port through the gateway.
  lw::wire::PBLWTunnelingPolicy defaultPolicy() const;
  // Installs a Client TLS policy of ENTRIES (pinned DER, domain patterns).
  void useClientTLS(const std::vector<std::pair<pf::Bytes, std::vector<std::string>>>& entries, bool fallback);
  // The app's URL on the scripted host.
  std::string appURL(const std::string& pathAndQuery, int port = 8080) const;

  lwtest::TestCertificate gatewayPin = lwtest::CertificateFactory::selfSignedServer(kGatewayHost);
  lwtest::LoopbackGateway gateway{{.identity = gatewayPin}};
};

}  // namespace tunneltest
