#pragma once

// The configuration store as the engine reads it (LWAppConfigurations is the
// real one; tests install doubles), and where the tunnelling configuration
// hands the policies that arrive.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

// What the check-in schedule reads of the stored auth configuration.
struct LWAuthSchedule {
  std::int64_t authState = 0;
  std::int32_t checkinIntervalSecs = 0;
  std::int32_t outOfTouchDeauthorizeMins = 0;
  std::int32_t outOfTouchRetireMins = 0;
  std::uint64_t lastSuccessfulCheckinSSE = 0;
  std::uint64_t lastCheckinAttemptSSE = 0;
};

// The policies the engine reads from the configuration store.
enum class LWPolicyValue { Managed, AuthState, OpenIn, Pasteboard, Print, SecureFileIO };

class LW_EXPORT LWConfigurationStore {
 public:
  virtual ~LWConfigurationStore() = default;
  // The auth configuration's last successful check-in, 0 when never.
  virtual std::uint64_t lastSuccessfulCheckinSSE() = 0;
  virtual void unauthorizeDueToBadFirstCheckinURL() = 0;
  // The administrator's app configuration with the reserved keys; Null when none.
  virtual pf::Plist internalAppConfig() = 0;
  // The app configuration shown to the host app (without reserved keys).
  virtual pf::Plist appConfig() = 0;
  virtual std::int64_t policyValue(LWPolicyValue which) = 0;
  virtual std::optional<std::string> authMessage() = 0;
  virtual std::set<std::string> openInWhitelist() = 0;
  virtual std::vector<std::string> excludedAppleActivityTypes() = 0;
  // The stored passcode configuration: absent, or whether it requires a passcode.
  virtual std::optional<bool> passcodeRequirement() = 0;
  // A host acknowledgement: state (0 unsupported, 1 applied, else error),
  // message, policy type id.
  virtual void setState(std::int64_t state, const std::optional<std::string>& message, int typeId) = 0;
  // The wrapper is about to end the process: write a pending save now.
  virtual void willExit() = 0;
  // The stored configuration object of a type id (104 tunnelling, ...); nil
  // when none is stored.
  virtual pf::Id configurationOfType(int typeId) {
    (void)typeId;
    return nullptr;
  }
  // The agent capabilities' passcode-extension bundle identifier.
  virtual std::optional<std::string> passcodeExtensionBundleIdentifier() { return std::nullopt; }

  // --- Check-in road ---
  // The stored auth configuration as the check-in schedule reads it; none
  // when no auth configuration is stored.
  virtual std::optional<LWAuthSchedule> authSchedule() { return std::nullopt; }
  // The client app's capability bits (LWAgentCapability), 0 when unknown.
  virtual std::int32_t clientCapabilities() { return 0; }
  virtual void importConfigurations(pf::ByteView delivered) { (void)delivered; }
  // Unauthorize (wipe NO) or retire with wipe (YES) for being out of touch.
  virtual void goOutOfTouchAndRetire(bool wipe) { (void)wipe; }
  virtual void retireDueToNoClient() {}
  virtual void retireDueToFailedAppVerification() {}
  virtual void unauthorizeDueToGuidedAccess() {}
  virtual void retireAtAppsRequest() {}
  // The first-unlock key arrived: the store moves to its first-unlock file.
  virtual void firstUnlocked() {}
  virtual void updateSecureFileIOPolicy() {}
  // Reports: the serialized configurations report (type id 101) of the
  // reports envelope; empty from a store that makes none.
  virtual pf::Bytes configurationsReport() { return {}; }
  // --- Local authentication ---
  // The stored passcode configuration's mechanism (1: the device's passcode
  // or biometrics keep the keys); none without a passcode configuration.
  virtual std::optional<std::int64_t> currentAuthMechanism() { return std::nullopt; }
  // Policy state: the separately keyed cache of a type id (104, 114), which
  // opens before the first-unlock key; nil when not cached.
  virtual pf::Id cachedConfigurationOfType(int typeId) {
    (void)typeId;
    return nullptr;
  }
};

// The receiver of every tunnelling policy that arrives (the networking's
// external-stack set-up); the engine installs it at set-up and removes it at
// stop. Without one a policy stays with its configuration.
using LWTunnelingPolicyReceiver = std::function<void(pf::ByteView policy)>;
LW_EXPORT void LWSetTunnelingPolicyReceiver(LWTunnelingPolicyReceiver receiver);
LW_EXPORT void LWHandTunnelingPolicy(pf::ByteView policy);
