#pragma once

// The one store of all policies of the host app, keyed by the type id's
// decimal text. It imports what the client app delivers (skipping versions
// it already has, carrying acknowledgement states over), synthesizes the
// managed and secure file I/O policies, runs the authorization
// transitions, keeps everything encrypted on disk behind a 2.0-second save
// debounce, and keeps a separately keyed cache of the tunnelling policy
// that opens before the first-unlock key arrives.
//
// No lock of its own: the engine calls it under its lock. The save timer
// belongs to this store; it goes with the store, so a store that replaces
// this one never has its saves swallowed by an old timer.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "policy/LWConfigurationStore.h"
#include "base/LWExport.h"
#include "keys/storage/LWAppLocalStorage.h"
#include "platform/dispatch/Timer.h"
#include "platform/runtime/Object.h"
#include "policy/PBLWSchema.h"
#include "platform/base/ThreadAnnotations.h"

class LW_EXPORT LWAppConfigurations final : public LWConfigurationStore {
 public:
  using Configurations = std::map<std::string, pf::Id>;

  static constexpr double kSaveDelay = 2.0;

  // Loads the preferred store, adds the mandatory types it lacks.
  LWAppConfigurations();
  ~LWAppConfigurations() override;
  LWAppConfigurations(const LWAppConfigurations&) = delete;
  LWAppConfigurations& operator=(const LWAppConfigurations&) = delete;

  // --- Store files ---
  static std::optional<std::string> defaultStorageFilepath();
  static std::optional<std::string> legacyStorageFilepath();
  static std::optional<std::string> configCacheStorageFilepath();
  static std::shared_ptr<LWAppLocalStorage> createDefaultStorage();
  static std::shared_ptr<LWAppLocalStorage> createNoClientStorage();
  static std::shared_ptr<LWAppLocalStorage> createLegacyStorage() { return createNoClientStorage(); }
  static std::shared_ptr<LWAppLocalStorage> createConfigCacheStorage();
  // The default store when its file exists, else the legacy one.
  static std::shared_ptr<LWAppLocalStorage> createPreferredStorage();
  // Keys and files of every store go (the app's first launch).
  static void cleanOnFirstLaunch();

  // --- Configurations ---
  pf::Id getConfigurationOfType(std::int32_t typeID) const;
  const Configurations& configurations() const { return configurations_; }
  void setState(std::int64_t acknowledgement, const std::optional<std::string>& message, int typeID) override;
  void setConfigurationState(std::int32_t state, const std::optional<std::string>& message, std::int32_t typeID);
  void setStateUnsupportedForConfigurationOfType(std::int32_t typeID);
  void importConfigurations(pf::ByteView delivered) override;
  void importConfiguration(const pf::Id& configuration, const pf::Id& existing, bool notify);
  pf::Bytes generateConfigurationsReport() const;
  pf::Bytes configurationsReport() override { return generateConfigurationsReport(); }

  // --- Transitions ---
  void goOutOfTouchAndRetire(bool wipe) override;
  void retireDueToNoClient() override;
  void retireDueToFailedAppVerification() override;
  void unauthorizeDueToBadFirstCheckinURL() override;
  void unauthorizeDueToGuidedAccess() override;
  void retireAtAppsRequest() override;
  void setAuthState(std::int64_t state, const std::string& message, bool notify, bool preserveLastCheckin);
  void setManaged(bool managed, bool notify);
  void updateSecureFileIOPolicy() override;

  // --- Persistence ---
  void firstUnlocked() override;
  void willExit() override;
  // Cancels a pending save (the engine stops).
  void cancelPendingSave();
  bool isSavePending() const { return saveTimer_ && saveTimer_->isValid(); }
  void requestSerialize();
  void serializeNow();
  void deserialize();
  void switchToStorage(std::shared_ptr<LWAppLocalStorage> storage);
  const std::shared_ptr<LWAppLocalStorage>& storage() const { return storage_; }
  Configurations deserializedConfigurationsFromStorage(LWAppLocalStorage& storage) const;
  pf::Id cachedConfigurationOfType(std::int32_t typeID) override;
  static bool anyCertificateChangedFrom(const pf::Id& oldConfiguration, const pf::Id& newConfiguration);
  bool shouldCacheTunnelingConfig() const;
  void updateConfigCache();

  // --- What the engine reads ---
  std::uint64_t lastSuccessfulCheckinSSE() override;
  pf::Plist internalAppConfig() override;
  pf::Plist appConfig() override;
  std::int64_t policyValue(LWPolicyValue which) override;
  std::optional<std::string> authMessage() override;
  std::set<std::string> openInWhitelist() override;
  std::vector<std::string> excludedAppleActivityTypes() override;
  std::optional<bool> passcodeRequirement() override;
  std::optional<LWAuthSchedule> authSchedule() override;
  std::int32_t clientCapabilities() override;
  // Local authentication's reads.
  pf::Id configurationOfType(int typeId) override { return getConfigurationOfType(typeId); }
  std::optional<std::string> passcodeExtensionBundleIdentifier() override;
  std::optional<std::int64_t> currentAuthMechanism() override;

 private:
  void store(const pf::Id& configuration);
  void importFixedAuth(PBLWConfiguration (*builder)(const PBLWConfiguration&));
  void resetOthers(bool notify);

  Configurations configurations_;
  std::shared_ptr<LWAppLocalStorage> storage_;
  // The store given up by a switch: its file and key go only once the new
  // store has been written.
  std::shared_ptr<LWAppLocalStorage> retiringStorage_;
  std::shared_ptr<LWAppLocalStorage> configCacheStorage_;
  // Guards the tunnelling cache and its storage: the save timer rewrites
  // them outside the engine lock that the cache's readers hold.
  pf::Mutex cacheMutex_;
  std::optional<Configurations> cachedConfigurations_ PF_GUARDED_BY(cacheMutex_);
  std::shared_ptr<pf::Timer> saveTimer_;
  // Seen by the timer's callback: false once this store is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
