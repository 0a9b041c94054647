#pragma once

// The tunnelling policy (type id 104): header lines, rules and gateways
// flattened into the keyed values the networking code reads, with the
// client identity handed on as given. Never equivalent; acknowledged
// internally. Neither its header values, its client identity nor the
// gateways' certificates reach a log line or its description.

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Plist.h"
#include "policy/Configurations/LWTunnelingConfigRules.h"
#include "platform/runtime/RootMessages.h"
#include "policy/LWConfigurationProtocol.h"

inline constexpr const char* kHeaderKeyKey = "headerKeyKey";
inline constexpr const char* kHeaderValueKey = "headerValueKey";
inline constexpr const char* kDomainRegexPatternKey = "domainRegexPatternKey";
inline constexpr const char* kPortKey = "portKey";
inline constexpr const char* kServiceKey = "serviceKey";
inline constexpr const char* kTollenIDKey = "tollenIDKey";
inline constexpr const char* kTollenCertKey = "kTollenCertKey";
inline constexpr const char* kExternalHostnameKey = "kExternalHostnameKey";
inline constexpr const char* kExternalPortKey = "kExternalPortKey";
inline constexpr const char* kProtocolVersionKey = "protocolVersionKey";

namespace lw::msg::LWTunnelingConfigProtocol {
inline constinit const pf::Message<pf::Plist()> headerLines{"headerLines"};
inline constinit const pf::Message<pf::Bytes()> clientCert{"clientCert"};
inline constinit const pf::Message<std::string()> clientCertPasssword{"clientCertPasssword"};
inline constinit const pf::Message<pf::Plist()> rules{"rules"};
inline constinit const pf::Message<pf::Plist()> tollens{"tollens"};
}

class LW_EXPORT LWTunnelingConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWTunnelingPolicy tunnelingPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWTunnelingPolicy>(configurationPB());
  }
  // Each value is replaced whole when an envelope is set.
  pf::Plist headerLines() const { return *std::atomic_load(&headerLines_); }
  pf::Plist rules() const { return ruleTable()->rules(); }
  // The rules with their patterns, made when the envelope is set and shared
  // read-only by every decision.
  std::shared_ptr<const LWTunnelingRuleTable> ruleTable() const { return std::atomic_load(&ruleTable_); }
  pf::Plist tollens() const { return *std::atomic_load(&tollens_); }
  pf::Bytes clientCert() const;
  std::string clientCertPasssword() const { return tunnelingPolicy()->client_cert_password(); }
  // The three values by their names only: header names without values,
  // rules, gateways without certificates.
  std::string description() const;
  // Whether NAME (any case) names a header line of a tunnelling policy this
  // process has received: its values are credentials of the user or device
  // and stay out of log lines.
  static bool isPolicyHeaderName(std::string_view name);

 protected:
  static std::shared_ptr<const LWTunnelingRuleTable> makeRuleTable(pf::Plist rules);
  void derive(const PBLWConfiguration& envelope) override;
  const char* sourcePath() const override { return "Configurations/LWTunnelingConfig"; }

 private:
  std::shared_ptr<const pf::Plist> headerLines_ = std::make_shared<pf::Plist>(pf::Plist::Array{});
  std::shared_ptr<const LWTunnelingRuleTable> ruleTable_ = makeRuleTable(pf::Plist(pf::Plist::Array{}));
  std::shared_ptr<const pf::Plist> tollens_ = std::make_shared<pf::Plist>(pf::PlistDictionary{});
};
