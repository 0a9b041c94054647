#pragma once

// What the tunnel benchmarks hand the engine: app keys, tunnelling
// configurations through one gateway, and (TunnelBench) the whole set-up of
// an app whose tunnelled GETs go through a loopback gateway.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/LWLog.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/facade/Lanternway.h"
#include "engine/interfaces/LanternwayImplMessages.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/foundation/Bytes.h"
#include "platform/network/HostScript.h"
#include "platform/network/URLSession.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/runtime/Object.h"
#include "policy/PBLWSchema.h"
#include "tests/engine/EngineDoubles.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"
#include "tests/support/CertificateFactory.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/LoopbackServer.h"

namespace lwbench {

inline pf::Bytes key32(std::uint8_t seed) {
  pf::Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 11 + 3 * i);
  return key;
}

// One rule per host pattern of PATTERNS, in order, on any port, through the
// gateway HOST:PORT pinned to PIN (its certificate's DER).
inline pf::Id tunnelingConfig(const std::vector<std::string>& patterns, const pf::Bytes& pin, const std::string& host,
                              int port) {
  constexpr std::int64_t kGatewayID = 7;
  lw::wire::PBLWTunnelingPolicy policy;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    auto* rule = policy.add_rules();
    rule->set_domain_regex_pattern(patterns[i]);
    rule->set_port(0);
    rule->set_service("svc" + std::to_string(i));
    rule->set_tollen_id(kGatewayID);
  }
  auto* gateway = policy.add_tollens();
  gateway->set_id(kGatewayID);
  gateway->set_tollen_cert(std::string(reinterpret_cast<const char*>(pin.data()), pin.size()));
  gateway->set_external_hostname(host);
  gateway->set_external_port(port);
  gateway->set_protocol_version(1);
  return configtest::make(configtest::with(policy));
}

// "*.intranet.example" through the gateway HOST:PORT pinned to PIN.
inline pf::Id tunnelingConfig(const pf::Bytes& pin, const std::string& host, int port) {
  return tunnelingConfig(std::vector<std::string>{"*.intranet.example"}, pin, host, port);
}

// An app on the tests' recording companions with the key master unlocked;
// "app.intranet.example" and "gw.example" scripted to loopback, where a
// gateway pinned by its self-signed certificate answers every request with
// 200 and 1 KiB (for at most MAXREQUESTS requests). start() hands the
// engine its tunnelling configuration, makes it ready (logging at Status)
// and opens a session of the app.
struct TunnelBench {
  static constexpr const char* kAppHost = "app.intranet.example";
  static constexpr const char* kGatewayHost = "gw.example";
  static constexpr std::size_t kBodySize = 1024;

  explicit TunnelBench(std::size_t maxRequests)
      : gateway{{.identity = pin, .lifetime = std::chrono::seconds(3600), .maxRequests = maxRequests}} {
    gateway.answer(200, std::string(kBodySize, 'b'));
    app.launch(nullptr);
    lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr,
                                                                      std::nullopt);
    LWKeymaster::sharedInstance().unlockWithAppKey(key32(1), key32(2));
    for (const char* name : {kAppHost, kGatewayHost})
      (void)pf::scriptHostLookup(app.device(), name, {.addresses = {"127.0.0.1"}, .error = {}});
  }
  TunnelBench(const TunnelBench&) = delete;
  TunnelBench& operator=(const TunnelBench&) = delete;
  ~TunnelBench() {
    if (appSession) pf::msg::NSURLSession::invalidateAndCancel(appSession);
    if (auto facade = Lanternway::shared()) lw::msg::Lanternway::stop(facade);
  }

  // A configuration of PATTERNS through the gateway.
  pf::Id configurationOf(const std::vector<std::string>& patterns) const {
    return tunnelingConfig(patterns, pin.der(), kGatewayHost, gateway.port());
  }

  void start(const pf::Id& configuration) {
    companions.script().configurations[104] = configuration;
    lw::msg::Lanternway_impl::notifyLanternwayReadyState(Lanternway_impl::shared());
    LWLog::setLogLevel(LWLogLevelStatus);
    namespace cfg = pf::msg::NSURLSessionConfiguration;
    appSession = pf::msg::NSURLSession::sessionWithConfigurationDelegate(
        pf::URLSession::runtimeClass(), cfg::defaultSessionConfiguration(pf::URLSessionConfiguration::runtimeClass()),
        nullptr, nullptr);
  }

  lwtest::InProcessApp app{lwtest::engineAppOptions()};
  lwtest::RecordingCompanions companions;
  lwtest::TestCertificate pin = lwtest::CertificateFactory::selfSignedServer(kGatewayHost);
  lwtest::LoopbackGateway gateway;
  pf::Id appSession;
  std::string tunnelledURL = std::string("http://") + kAppHost + ":8080/bench";
};

}  // namespace lwbench
