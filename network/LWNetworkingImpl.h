#pragma once

// The networking subsystem as the engine drives it: the four URL-protocol
// classes registered and unregistered by name, the bridge's class methods
// and the spool folder's clean-up, each reached by selector.

#include "engine/interfaces/LWEngineCompanions.h"

class LW_EXPORT LWNetworkingImpl final : public LWNetworking {
 public:
  void registerProtocolClass(const std::string& name) override;
  void unregisterProtocolClass(const std::string& name) override;
  void setLogLevel(int level) override;
  void cleanup() override;
  bool isChromiumEnabled() override;
  void setChromiumEnabled(bool enabled) override;
  void enableCache(bool enabled) override;
  void clearCookies() override;
  // LWTunnelingURLProtocol URLIsAllowed:.
  bool URLIsAllowed(const pf::URL& url) override;
  // LWTunnelingDiagnosticsManager newRunWithURL:resultHandler:.
  std::int64_t newDiagnosticsRun(const pf::URL& url, DiagnosticsHandler handler) override;
  void setupPolicy(const pf::Bytes& tunnelingPolicy) override;
};
