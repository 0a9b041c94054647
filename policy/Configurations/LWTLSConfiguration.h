#pragma once

// The client-TLS policy (type id 114): pinned server certificates per
// domain list, and whether the system's own trust evaluation is a
// fallback. Never equivalent; acknowledged internally.

#include <memory>

#include "platform/foundation/Plist.h"
#include "policy/LWConfigurationProtocol.h"

inline constexpr const char* kLWTLSServerCertKey = "kLWTLSServerCertKey";
inline constexpr const char* kLWTLSDomainNamesListKey = "kLWTLSDomainNamesListKey";

namespace lw::msg::LWTLSConfiguration {
inline constinit const pf::Message<pf::Plist()> entries{"entries"};
inline constinit const pf::Message<bool()> useSystemFallback{"useSystemFallback"};
}

class LW_EXPORT LWTLSConfiguration : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWClientTLSConfiguration tlsConfigPolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWClientTLSConfiguration>(configurationPB());
  }
  pf::Plist entries() const { return *std::atomic_load(&entries_); }
  bool useSystemFallback() const { return useSystemFallback_.load(); }

 protected:
  void derive(const PBLWConfiguration& envelope) override;
  const char* sourcePath() const override { return "Configurations/LWTLSConfiguration"; }

 private:
  std::shared_ptr<const pf::Plist> entries_ = std::make_shared<pf::Plist>(pf::Plist::Array{});
  std::atomic<bool> useSystemFallback_{false};
};
