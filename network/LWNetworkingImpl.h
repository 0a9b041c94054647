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
  // The tunnel protocol is not built yet: nothing is eligible.
  bool URLIsAllowed(const pf::URL& url) override;
  void setupPolicy(const pf::Bytes& tunnelingPolicy) override;
};
