#pragma once

// The passcode policy as far as the library enforces it (type id 106):
// whether a passcode is required, the inactivity timeout, the activity
// pasteboard shared by managed apps (its key sealed in memory), the
// authentication mechanism and the container lock on device lock.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keys/sensitive/LWSensitiveData.h"
#include "keys/keymaster/LWSensitiveDataContainer.h"
#include "policy/LWConfigurationProtocol.h"

namespace lw::msg::LWPasscodeConfig {
inline constinit const pf::Message<bool()> passcodeRequirement{"passcodeRequirement"};
inline constinit const pf::Message<std::int32_t()> inactivityTimeout{"inactivityTimeout"};
}

class LW_EXPORT LWPasscodeConfig : public LWConfiguration {
 public:
  static pf::Class* runtimeClass();
  PBLWPasscodePolicy passcodePolicy() const {
    return LWConfigurationPayload<lw::wire::PBLWPasscodePolicy>(configurationPB());
  }
  bool passcodeRequirement() const;
  std::int32_t inactivityTimeout() const { return passcodePolicy()->inactivity_timeout_secs(); }
  std::optional<std::string> activityPasteboardName() const;
  // The unsealed key, or null without one.
  std::shared_ptr<LWSensitiveData> activityPasteboardKey() const;
  std::int64_t currentAuthMechanism() const { return currentAuthMechanism_; }
  bool shouldLockContainerOnDeviceLock() const { return shouldLockContainerOnDeviceLock_; }
  // Nothing until a policy locks the container and names listeners.
  std::optional<std::vector<std::string>> listOfListeners() const { return listOfListeners_; }

 protected:
  void derive(const PBLWConfiguration& envelope) override;
  bool sameForHost(const LWConfiguration& other) const override;
  const char* sourcePath() const override { return "Configurations/LWPasscodeConfig"; }

 private:
  std::int64_t currentAuthMechanism_ = 0;
  bool shouldLockContainerOnDeviceLock_ = false;
  std::optional<std::vector<std::string>> listOfListeners_;
  std::shared_ptr<LWSensitiveDataContainer> activityKeyContainer_;
};
