#pragma once

// The auth policy (type id 103): authorized, unauthorized or retired, the
// text the host app shows about it, the check-in interval, the out-of-touch
// limits and the last check-in times; with the builders of the payloads the
// store's authorization transitions import.

#include <optional>
#include <string>

#include "base/LWPolicyValues.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWAuthConfig {
// authState is the engine's message (it reads it from the configuration).
using lw::msg::Lanternway_impl::authState;
inline constinit const pf::Message<std::string()> authMessage{"authMessage"};
}

class LW_EXPORT LWAuthConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();

  PBLWAuthPolicy authPolicy() const { return LWConfigurationPayload<lw::wire::PBLWAuthPolicy>(configurationPB()); }
  std::int64_t authState() const;
  std::string authMessage() const { return authPolicy()->auth_message(); }
  std::int32_t checkinIntervalSecs() const { return authPolicy()->checkin_interval_secs(); }
  std::int32_t outOfTouchDeauthorizeMins() const { return authPolicy()->out_of_touch_deauthorize_mins(); }
  std::int32_t outOfTouchRetireMins() const { return authPolicy()->out_of_touch_retire_mins(); }
  std::uint64_t lastSuccessfulCheckinSSE() const { return authPolicy()->last_successful_checkin_sse(); }
  std::uint64_t lastCheckinAttemptSSE() const { return authPolicy()->last_checkin_attempt_sse(); }

  // The fixed user texts, localized through the main bundle.
  static std::string firstTimeMessage();
  static std::string noClientMessage();
  static std::string badFirstCheckinMessage();
  static std::string guidedAccessMessage();
  static std::string failedAppVerificationMessage();

  // Builders over the stored auth configuration E (each answers uuid "0").
  static PBLWConfiguration createPBBasedUpon(const PBLWConfiguration& e, std::int64_t authState,
                                             const std::string& authMessage, bool preserveLastCheckin);
  static PBLWConfiguration createRetireDueToNoClientPBBasedUpon(const PBLWConfiguration& e);
  static PBLWConfiguration createUnauthorizeDueToBadFirstCheckinURLPBBasedUpon(const PBLWConfiguration& e);
  static PBLWConfiguration createUnauthorizeDueToGuidedAccessPBBasedUpon(const PBLWConfiguration& e);
  static PBLWConfiguration createRetiredDueToFailedAppVerificationBasedUpon(const PBLWConfiguration& e);

 protected:
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWAuthConfig"; }
};

// ENVELOPE with uuid "0" and PAYLOAD as its auth payload.
LW_EXPORT PBLWConfiguration LWReplacePayload(const PBLWConfiguration& envelope,
                                             const lwpb::ExtensionDescriptor& extension,
                                             const google::protobuf::Message* payload, const char* uuid);
