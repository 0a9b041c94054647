/*
 * Encodes the tunnelling policy from the inside out: fields are joined into a message body, the
 * body is wrapped as a length-delimited field, and the wrapped messages are joined into the
 * policy. The gateway's host, port and certificate come from the argument; the header line, the
 * rule and the ids are fixed here. Nothing is kept between calls.
 */
#include "TunnelPolicy.h"

#include <cstdint>
#include <initializer_list>

#include "tests/support/ReferenceClientApp.h"

namespace example {
namespace {

using lwtest::ReferenceClientApp;

// The schema's field numbers.
constexpr int kHeaderLines = 1, kRules = 4, kGateways = 5;
constexpr int kHeaderKey = 1, kHeaderValue = 2;
constexpr int kRulePattern = 1, kRulePort = 2, kRuleService = 3, kRuleGatewayID = 4;
constexpr int kGatewayID = 1, kGatewayCertificate = 2, kGatewayHostname = 3, kGatewayPort = 4,
              kGatewayProtocolVersion = 5;
// Written both as the rule's gateway id and as the gateway entry's own id; the two must stay
// equal, or the rule names a gateway the policy does not hold.
constexpr std::int64_t kTheGateway = 1;

pf::Bytes integerField(int field, std::uint64_t value) { return ReferenceClientApp::integerField(field, value); }

pf::Bytes textField(int field, const std::string& text) {
  return ReferenceClientApp::lengthDelimitedField(field, pf::ByteView(text));
}

pf::Bytes join(std::initializer_list<pf::Bytes> parts) {
  pf::Bytes out;
  for (const pf::Bytes& part : parts) out.append(part.view());
  return out;
}

// BODY must be complete by now, since its length goes out ahead of it.
pf::Bytes message(int field, const pf::Bytes& body) {
  return ReferenceClientApp::lengthDelimitedField(field, body.view());
}

}  // namespace

pf::Bytes tunnelingPolicy(const GatewayInfo& gateway) {
  return join({
      message(kHeaderLines,
              join({textField(kHeaderKey, kTunnelHeaderName), textField(kHeaderValue, kTunnelHeaderValue)})),
      message(kRules, join({textField(kRulePattern, "*.intranet.example"), integerField(kRulePort, 0),
                            textField(kRuleService, "wiki"), integerField(kRuleGatewayID, kTheGateway)})),
      message(kGateways,
              join({integerField(kGatewayID, kTheGateway),
                    ReferenceClientApp::lengthDelimitedField(kGatewayCertificate, gateway.certificate.view()),
                    textField(kGatewayHostname, gateway.host),
                    integerField(kGatewayPort, static_cast<std::uint64_t>(gateway.port)),
                    integerField(kGatewayProtocolVersion, 1)})),
  });
}

}  // namespace example
