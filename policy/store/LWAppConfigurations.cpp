/*
 * Loads the policy map from disk, writes it back after a delay, and answers the engine's typed
 * reads from memory. deserialize fills the map and adds missing mandatory types. Later changes
 * reach disk through requestSerialize, whose timer ends in serializeNow; that step also removes a
 * store given up by switchToStorage and then refreshes the tunnelling cache. Reads look a
 * configuration up by its type id and give a fixed fallback when it is absent.
 */
#include "policy/store/LWAppConfigurations.h"

#include <filesystem>

#include "base/LWDirectory.h"
#include "base/LWInfoPlistHelper.h"
#include "base/LWLog.h"
#include "keys/storage/LWAppConfigurationsCacheEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeychainEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeymasterEncryptionKeyProvider.h"
#include "platform/host/Env.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWAppConfigConfig.h"
#include "policy/Configurations/LWAuthConfig.h"
#include "policy/Configurations/LWManagedConfig.h"
#include "policy/Configurations/LWOpenInConfig.h"
#include "policy/Configurations/LWPasscodeConfig.h"
#include "policy/Configurations/LWPasteboardConfig.h"
#include "policy/Configurations/LWPrintConfig.h"
#include "policy/Configurations/LWSecureFileIOConfig.h"
#include "policy/LanternwayRoot.h"
#include "policy/store/LWAppConfigurationsHelper.h"

namespace proto = lw::msg::LWConfigurationProtocol;

namespace {

constexpr const char* kConfigurationsDefaultIndex = "qorvz ultam brenfaxoty ompelurk";
constexpr const char* kConfigurationsNoClientService = "com.quorvane.lanternway.SerializationKey";
constexpr const char* kCacheIndex = "glanders tuxedoes";
constexpr const char* kCacheService = "com.quorvane.lanternway.TunnelingSerializationKey";
// The tunnelling type in the text form that configurationKeyFor gives, since it is looked up
// directly in the configurations map.
constexpr const char* kTunnelingKey = "104";

// Type 103 becomes "103". The store method in the import code builds this text on its own, so the
// two forms must stay the same or lookups would miss what imports saved.
std::string configurationKeyFor(std::int32_t typeID) { return std::to_string(typeID); }

}  // namespace

// --- Store files ---

std::optional<std::string> LWAppConfigurations::defaultStorageFilepath() {
  return Directory::backupExcludedFilePath("AppData", "LW.plist");
}
std::optional<std::string> LWAppConfigurations::legacyStorageFilepath() {
  return Directory::backupExcludedFilePath("AppConfigurations", "AppConfigurations.plist");
}
std::optional<std::string> LWAppConfigurations::configCacheStorageFilepath() {
  return Directory::backupExcludedFilePath("AppData", "ConfigCache.plist");
}

std::shared_ptr<LWAppLocalStorage> LWAppConfigurations::createDefaultStorage() {
  return LWAppLocalStorage::keyedByFirstUnlockKey(defaultStorageFilepath(), kConfigurationsDefaultIndex);
}
std::shared_ptr<LWAppLocalStorage> LWAppConfigurations::createNoClientStorage() {
  return LWAppLocalStorage::keyedByKeychain(legacyStorageFilepath(), kConfigurationsNoClientService);
}
// Has its own key provider instead of the first-unlock key, so the tunnelling policy can be read
// while the default store is still locked.
std::shared_ptr<LWAppLocalStorage> LWAppConfigurations::createConfigCacheStorage() {
  return std::make_shared<LWAppLocalStorage>(
      configCacheStorageFilepath().value_or(""),
      std::make_shared<LWAppConfigurationsCacheEncryptionKeyProvider>(kCacheIndex, kCacheService));
}
std::shared_ptr<LWAppLocalStorage> LWAppConfigurations::createPreferredStorage() {
  std::optional<std::string> path = defaultStorageFilepath();
  // The file's existence decides, not whether its contents can be read. Without LW.plist the
  // legacy store is loaded, and firstUnlocked later carries its contents over to the default
  // store.
  if (path && pf::Env::current().exists(*path, true)) return createDefaultStorage();
  return createLegacyStorage();
}

// Works on temporary store objects and leaves live instances alone: one that already holds
// policies would write them back at its next save.
void LWAppConfigurations::cleanOnFirstLaunch() {
  createDefaultStorage()->cleanup();
  createLegacyStorage()->cleanup();
  createConfigCacheStorage()->cleanup();
}

// --- Loading ---

LWAppConfigurations::LWAppConfigurations() {
  (void)LanternwayRoot::extensionRegistry();
  // Must be set before deserialize runs, which reads this store as soon as a mandatory type is
  // missing.
  configCacheStorage_ = createConfigCacheStorage();
  storage_ = createPreferredStorage();
  deserialize();
}

// A save still waiting is dropped here, not written; willExit is the call that flushes it. The
// flag is lowered before the timer is cancelled, so a callback starting in between finds it false.
LWAppConfigurations::~LWAppConfigurations() {
  *alive_ = false;
  cancelPendingSave();
}

// An empty map stands both for a store that yields no dictionary and for one without usable
// entries, so callers cannot tell the two apart.
LWAppConfigurations::Configurations LWAppConfigurations::deserializedConfigurationsFromStorage(
    LWAppLocalStorage& storage) const {
  Configurations loaded;
  std::optional<pf::Plist> stored = storage.storedDictionary();
  const pf::PlistDictionary* entries = stored ? stored->asDictionary() : nullptr;
  if (!entries) return loaded;
  for (const auto& [key, value] : *entries) {
    const pf::Bytes* bytes = value.asData();
    if (!bytes) continue;
    auto message = PBLWConfiguration::parseFromData(bytes->data(), bytes->size(), LanternwayRoot::extensionRegistry());
    if (!message) continue;  // an undecodable value is skipped
    // The key is taken from the file as it stands, not rebuilt from the message's type id.
    loaded[key] = LWAppConfigurationsHelper::createConfigurationFromPB(*message);
  }
  return loaded;
}

void LWAppConfigurations::deserialize() {
  Configurations loaded = deserializedConfigurationsFromStorage(*storage_);
  // An empty load keeps what is in memory, which matters on the second call, from firstUnlocked. A
  // load with entries replaces the whole map instead of merging into it.
  if (!loaded.empty()) configurations_ = std::move(loaded);
  // Every load, not only the first: a store written by another version
  // may lack a type that is mandatory now.
  bool added = false;
  for (pf::Class* cls : LWAppConfigurationsHelper::mandatoryConfigurationClasses()) {
    const std::int32_t type = lw::msg::LWConfigurationClass::typeID(cls);
    if (configurations_.count(configurationKeyFor(type))) continue;
    // The cache is asked before a default is made. If the main store yields nothing before the
    // first unlock, type 104 can still come from the cache, while a type not cached there, such as
    // 103, starts from its default.
    pf::Id configuration = cachedConfigurationOfType(type);
    if (!configuration) configuration = LWAppConfigurationsHelper::createDefaultConfigurationOfClass(cls);
    configurations_[configurationKeyFor(type)] = configuration;
    added = true;
  }
  // A store that already holds the mandatory types causes no write on load.
  if (added) requestSerialize();
}

// --- Persistence ---

void LWAppConfigurations::requestSerialize() {
  if (isSavePending()) return;  // the pending save writes the newest state
  std::weak_ptr<bool> alive = alive_;
  // The delay counts from the first request, not the last: requests at 0.0, 0.5 and 1.9 seconds
  // give one save at 2.0. The block holds the flag weakly, so either a failed lock or a false
  // value stops the save.
  saveTimer_ = pf::Timer::scheduled(kSaveDelay, false, [this, alive](pf::Timer&) {
    std::shared_ptr<bool> living = alive.lock();
    if (living && *living) serializeNow();
  });
}

// Unsaved changes stay in the map only; nothing writes them until another request or a direct
// serializeNow.
void LWAppConfigurations::cancelPendingSave() {
  if (saveTimer_) saveTimer_->invalidate();
  saveTimer_.reset();
}

void LWAppConfigurations::serializeNow() {
  // A direct call, as from willExit, must not leave a timer behind that writes the same state
  // again.
  cancelPendingSave();
  pf::PlistDictionary serialized;
  for (const auto& [key, configuration] : configurations_) {
    // The whole message is written, state and state message included, so acknowledgements survive
    // a restart.
    const std::string bytes = proto::configurationPB(configuration).data();
    serialized.set(key, pf::Plist(pf::Bytes(pf::ByteView(bytes))));
  }
  // After a failed write the retiring store and the cache stay untouched, and no new attempt is
  // made until something requests a save again.
  if (!storage_->storeDictionary(pf::Plist(std::move(serialized)))) return;
  // The store given up by a switch goes only now that its successor holds
  // everything: a crash before this point still finds the old file.
  if (retiringStorage_) {
    retiringStorage_->cleanup();
    retiringStorage_.reset();
  }
  updateConfigCache();
}

void LWAppConfigurations::willExit() {
  // A change made less than 2.0 seconds ago would otherwise be lost with its timer.
  if (isSavePending()) serializeNow();
}

// The order matters. The load reads the store in use, possibly the legacy file; the switch then
// only changes the target, and the save writes the loaded policies there. Switching first would
// read a default file that may not exist yet.
void LWAppConfigurations::firstUnlocked() {
  deserialize();
  switchToStorage(createDefaultStorage());
  requestSerialize();
}

// Only changes where the next save goes. With stores A, B and C and no save between the switches,
// A is kept as the retiring store, B is cleaned at once, and A goes after C has been written.
void LWAppConfigurations::switchToStorage(std::shared_ptr<LWAppLocalStorage> storage) {
  // Without this check the store in use could become its own retiring store, and serializeNow
  // would clean up what it had just written.
  if (storage_->isEqual(*storage)) return;
  // An earlier switch that was never written keeps its own old store for
  // removal; the store in use now is not needed once the new one is written.
  if (!retiringStorage_) retiringStorage_ = storage_;
  else storage_->cleanup();
  storage_ = std::move(storage);
}

pf::Id LWAppConfigurations::cachedConfigurationOfType(std::int32_t typeID) {
  pf::MutexLock lock(cacheMutex_);
  // The file is read once, on first use. An empty result counts as loaded too, and from then on
  // updateConfigCache replaces the map together with the file.
  if (!cachedConfigurations_) {
    cachedConfigurations_ = deserializedConfigurationsFromStorage(*configCacheStorage_);
    std::string keys;
    for (const auto& entry : *cachedConfigurations_) keys += (keys.empty() ? "" : ", ") + entry.first;
    // Only the keys are logged, for example {104}, not the policies' contents.
    LWLog::lwLogAtLevel(LWLogLevelDebug, "Config cache loaded - %@", "{" + keys + "}");
  }
  auto found = cachedConfigurations_->find(configurationKeyFor(typeID));
  return found == cachedConfigurations_->end() ? pf::Id() : found->second;
}

// Caching is opt-in: a missing type 105 or a missing flag both read as false.
bool LWAppConfigurations::shouldCacheTunnelingConfig() const {
  auto app = pf::objectAs<LWAppConfigConfig>(getConfigurationOfType(105));
  if (!app) return false;
  // Held in a local so that the pointer find returns stays valid while the flag is read.
  const pf::PlistDictionary internal = app->appConfigInternal();
  const pf::Plist* flag = internal.find("should_cache_tunneling_config");
  return flag && LWPlistBoolValue(*flag);
}

// Runs after a successful save. The payload and the new map are built before the lock is taken, so
// the lock covers only the exchange of file and map.
void LWAppConfigurations::updateConfigCache() {
  std::vector<std::string> toCache;
  if (shouldCacheTunnelingConfig()) toCache.push_back(kTunnelingKey);
  pf::PlistDictionary payload;
  Configurations cached;
  for (const std::string& key : toCache) {
    auto found = configurations_.find(key);
    if (found == configurations_.end()) {
      LWLog::lwLogAtLevel(LWLogLevelDebug, "No %@ config to store in config cache", key);
      continue;
    }
    const std::string bytes = proto::configurationPB(found->second).data();
    payload.set(key, pf::Plist(pf::Bytes(pf::ByteView(bytes))));
    // The cache shares its objects with configurations_, so a state changed in place by
    // setConfigurationState shows in both; a replaced object reaches the cache at the next save.
    cached[key] = found->second;
  }
  // The save timer runs this without the engine lock, while networking
  // reads the cache under it: the cache and its file change under their own lock.
  pf::MutexLock lock(cacheMutex_);
  if (payload.size() > 0) {
    (void)configCacheStorage_->storeDictionary(pf::Plist(std::move(payload)));
    cachedConfigurations_ = std::move(cached);
  } else {
    // Reached when the flag is off and also when type 104 is missing. The map is left empty, not
    // unset, so the next read does not go back to the disk.
    configCacheStorage_->cleanup();
    cachedConfigurations_ = Configurations{};
  }
}

// --- What the engine reads ---

pf::Id LWAppConfigurations::getConfigurationOfType(std::int32_t typeID) const {
  auto found = configurations_.find(configurationKeyFor(typeID));
  return found == configurations_.end() ? pf::Id() : found->second;
}

// An answer of 0 also covers the case that no auth policy is stored.
std::uint64_t LWAppConfigurations::lastSuccessfulCheckinSSE() {
  auto auth = pf::objectAs<LWAuthConfig>(getConfigurationOfType(103));
  return auth ? auth->lastSuccessfulCheckinSSE() : 0;
}

// The fields come from one auth object in a single call, so they describe the same version of the
// policy.
std::optional<LWAuthSchedule> LWAppConfigurations::authSchedule() {
  auto auth = pf::objectAs<LWAuthConfig>(getConfigurationOfType(103));
  if (!auth) return std::nullopt;
  LWAuthSchedule schedule;
  schedule.authState = auth->authState();
  schedule.checkinIntervalSecs = auth->checkinIntervalSecs();
  schedule.outOfTouchDeauthorizeMins = auth->outOfTouchDeauthorizeMins();
  schedule.outOfTouchRetireMins = auth->outOfTouchRetireMins();
  schedule.lastSuccessfulCheckinSSE = auth->lastSuccessfulCheckinSSE();
  schedule.lastCheckinAttemptSSE = auth->lastCheckinAttemptSSE();
  return schedule;
}

// Type 109 is optional and can be absent; 0 then reads as no capability bit set.
std::int32_t LWAppConfigurations::clientCapabilities() {
  auto capabilities = pf::objectAs<LWAgentCapabilitiesConfig>(getConfigurationOfType(109));
  return capabilities ? capabilities->capabilities() : 0;
}

// This dictionary carries keys the store reads itself, such as should_cache_tunneling_config and
// the certificate passwords; appConfig comes from a separate getter.
pf::Plist LWAppConfigurations::internalAppConfig() {
  auto app = pf::objectAs<LWAppConfigConfig>(getConfigurationOfType(105));
  return app ? pf::Plist(app->appConfigInternal()) : pf::Plist();
}

pf::Plist LWAppConfigurations::appConfig() {
  auto app = pf::objectAs<LWAppConfigConfig>(getConfigurationOfType(105));
  return app ? pf::Plist(app->appConfig()) : pf::Plist();
}

// A type that is not stored reads 0, as every getter answers for it.
std::int64_t LWAppConfigurations::policyValue(LWPolicyValue which) {
  // There is no default label, so compilers can warn about an enumerator without a case; the
  // return after the switch answers values outside the cases.
  switch (which) {
    case LWPolicyValue::Managed: {
      auto c = pf::objectAs<LWManagedConfig>(getConfigurationOfType(110));
      return c ? c->managedPolicy() : LWMANAGEDPOLICY_UNKNOWN;
    }
    case LWPolicyValue::AuthState: {
      auto c = pf::objectAs<LWAuthConfig>(getConfigurationOfType(103));
      return c ? c->authState() : LWAUTHSTATE_UNAUTHORIZED;
    }
    case LWPolicyValue::OpenIn: {
      auto c = pf::objectAs<LWOpenInConfig>(getConfigurationOfType(100));
      return c ? c->openInPolicy() : LWOPENINPOLICY_UNAUTHORIZED;
    }
    case LWPolicyValue::Pasteboard: {
      auto c = pf::objectAs<LWPasteboardConfig>(getConfigurationOfType(101));
      return c ? c->pasteboardPolicy() : LWPASTEBOARDPOLICY_UNAUTHORIZED;
    }
    case LWPolicyValue::Print: {
      auto c = pf::objectAs<LWPrintConfig>(getConfigurationOfType(102));
      return c ? c->printPolicy() : LWPRINTPOLICY_UNAUTHORIZED;
    }
    // Type 108 is not mandatory, so loading does not add it; the fallback answers until a delivery
    // or updateSecureFileIOPolicy creates it.
    case LWPolicyValue::SecureFileIO: {
      auto c = pf::objectAs<LWSecureFileIOConfig>(getConfigurationOfType(108));
      return c ? c->secureFileIOPolicy() : LWSECUREFILEIOPOLICY_OPTIONAL;
    }
  }
  return 0;
}

std::optional<std::string> LWAppConfigurations::authMessage() {
  auto auth = pf::objectAs<LWAuthConfig>(getConfigurationOfType(103));
  if (!auth) return std::nullopt;
  return auth->authMessage();
}

// An absent policy and one with an empty list look the same to the caller.
std::set<std::string> LWAppConfigurations::openInWhitelist() {
  auto openIn = pf::objectAs<LWOpenInConfig>(getConfigurationOfType(100));
  return openIn ? openIn->openInWhitelist() : std::set<std::string>{};
}

// Answered by the class, so no stored type 100 object is needed.
std::vector<std::string> LWAppConfigurations::excludedAppleActivityTypes() {
  return LWOpenInConfig::excludedAppleActivityTypes();
}

// Nullopt means that no passcode policy is stored, which is not the same as a stored policy
// answering false.
std::optional<bool> LWAppConfigurations::passcodeRequirement() {
  auto passcode = pf::objectAs<LWPasscodeConfig>(getConfigurationOfType(106));
  if (!passcode) return std::nullopt;
  return passcode->passcodeRequirement();
}

// --- Local authentication's reads ---

std::optional<std::int64_t> LWAppConfigurations::currentAuthMechanism() {
  auto passcode = pf::objectAs<LWPasscodeConfig>(getConfigurationOfType(106));
  if (!passcode) return std::nullopt;
  return passcode->currentAuthMechanism();
}

std::optional<std::string> LWAppConfigurations::passcodeExtensionBundleIdentifier() {
  auto capabilities = pf::objectAs<LWAgentCapabilitiesConfig>(getConfigurationOfType(109));
  // An empty identifier counts as none, so callers need no check for an empty string inside the
  // optional.
  if (!capabilities || capabilities->passcodeExtensionBundleIdentifier().empty()) return std::nullopt;
  return capabilities->passcodeExtensionBundleIdentifier();
}
