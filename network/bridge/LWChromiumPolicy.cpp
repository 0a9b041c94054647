// The tunnelling policy handed to the external HTTP stack: every gateway
// with its address, identity, certificate, header lines and rules.

#include "base/LWLog.h"
#include "network/bridge/LWChromiumURLProtocol.h"
#include "platform/runtime/Runtime.h"
#include "policy/PBLWSchema.h"

namespace {

namespace qv = lw::msg::QVURLConnection;
namespace tc = lw::msg::TollenConfig;
namespace tr = lw::msg::TollenRule;

// Keeps empty fields, so joining the pieces with the separator gives the text back: "a//b" yields
// "a", "" and "b". Empty text yields one empty piece, so the result has at least one element.
std::vector<std::string> splitFields(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// A null class gives a null object, so callers can look a class up, build from it and test just
// the one result.
pf::Id made(pf::Class* cls) { return cls ? pf::msg::NSObject::init(pf::msg::NSObject::alloc(cls)) : nullptr; }

// Four header names fill fields of their own in the gateway configuration; other names go in as
// extra headers. The comparison is exact, so a name in different letter case counts as an extra
// header.
void applyHeaderLine(const pf::Id& config, const std::string& name, const std::string& value) {
  if (name == "X-Quorvane-App-UserName") {
    tc::setMUserId(config, value);
  } else if (name == "X-Quorvane-App-BundleId") {
    tc::setMAppBundleId(config, value);
  } else if (name == "X-Quorvane-App-DeviceUuid") {
    tc::setMDeviceId(config, value);
  } else if (name == "X-Quorvane-App-ConfigUuid") {
    tc::setConfigId(config, value);
  } else {
    tc::AddExtraHeader(config, name, value);
  }
}

}  // namespace

// Puts the port after the host part, the piece before the first slash: "example.com/docs" with
// port 8443 becomes "example.com:8443/docs". A missing port, or one below 1, leaves the pattern as
// it is.
std::string lwTollenMatchPattern(const std::string& pattern, bool hasPort, std::int32_t port) {
  if (!hasPort || port < 1) return pattern;
  std::vector<std::string> pieces = splitFields(pattern, '/');
  // A pattern that starts with a slash has no host piece to carry a port, so "/docs" stays
  // "/docs".
  if (!pieces.front().empty()) pieces.front() += pf::format(":%d", port);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "/" : "") + pieces[i];
  return joined;
}

// Called by the bridge's setupPolicy:.
void lwSetupChromiumPolicy(const pf::Bytes& serialized) {
  // Without the external stack nobody can take the policy, so it is not even parsed.
  pf::Class* connection = pf::lookUpClass("QVURLConnection");
  if (!connection) return;
  auto parsed = PBLWTunnelingPolicy::parseFromData(serialized.data(), serialized.size());
  if (!parsed) {
    LWLog::lwLogAtLevel(LWLogLevelError, "(%s) The tunneling policy cannot be read.",
                        "+[LWChromiumURLProtocol setupPolicy:]");
    return;
  }
  const PBLWTunnelingPolicy message = parsed.value();
  const lw::wire::PBLWTunnelingPolicy& policy = *message.operator->();
  // The old gateways go only after the new policy has parsed, so an unreadable one leaves the
  // previous set in force. From here on the policy replaces the set and does not merge with it.
  qv::RemoveAllTollens(connection);
  for (const auto& gateway : policy.tollens()) {
    // The three classes come from one component; a missing one leaves out
    // what it would have carried.
    pf::Id config = made(pf::lookUpClass("TollenConfig"));
    if (!config) {
      LWLog::lwLogAtLevel(LWLogLevelError, "(%s) TollenConfig is missing; gateway %lld skipped.",
                          "+[LWChromiumURLProtocol setupPolicy:]", static_cast<long long>(gateway.id()));
      continue;
    }
    tc::setHostAndPort(config, pf::format("%@:%d", gateway.external_hostname(), gateway.external_port()));
    tc::setClientCert(config, pf::Bytes(pf::ByteView(policy.client_cert())));
    tc::setClientCertPassword(config, policy.client_cert_password());
    tc::setServerCert(config, pf::Bytes(pf::ByteView(gateway.tollen_cert())));
    tc::setAcceptSelfSignedServerCert(config, true);
    // Header lines belong to the policy as a whole, as the client certificate does, so each
    // gateway's configuration gets the full set.
    for (const auto& line : policy.header_lines()) applyHeaderLine(config, line.header_key(), line.header_value());
    std::vector<pf::Id> rules;
    for (const auto& rule : policy.rules()) {
      // Rules come in one flat list and find their gateway by id. With gateways 1 and 2, a rule
      // carrying id 2 is skipped in the first round and added in the second.
      if (rule.tollen_id() != gateway.id()) continue;
      pf::Id made_rule = made(pf::lookUpClass("TollenRule"));
      if (!made_rule) {
        LWLog::lwLogAtLevel(LWLogLevelError, "(%s) TollenRule is missing; rule %@ skipped.",
                            "+[LWChromiumURLProtocol setupPolicy:]", rule.domain_regex_pattern());
        continue;
      }
      tr::setService(made_rule, rule.service());
      tr::setMatchPattern(made_rule, lwTollenMatchPattern(rule.domain_regex_pattern(), rule.has_port(), rule.port()));
      rules.push_back(made_rule);
    }
    // A gateway for which no rule was built is still created, with an empty list.
    qv::CreateOrUpdateTollen(connection, config, rules);
  }
}
