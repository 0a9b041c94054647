/*
 * Keeps reports in memory and mirrors them to encrypted storage. The constructor picks a storage,
 * loads reports_ from it and adds a usage report when none was read. New sessions change memory,
 * and serialize writes the whole map to storage_. firstUnlocked and retireDueToNoClient move the
 * reports to the storage that fits the new state. storage_ must be set before reports are loaded
 * or saved.
 */
#include "engine/reports/LWAppReports.h"

#include <filesystem>

#include "engine/reports/LWAppAnalyticsReport.h"
#include "engine/reports/LWAppIcon.h"
#include "base/LWDirectory.h"
#include "keys/storage/LWAppKeychainEncryptionKeyProvider.h"
#include "keys/storage/LWAppKeymasterEncryptionKeyProvider.h"
#include "platform/app/Bundle.h"
#include "platform/host/Env.h"
#include "policy/LanternwayRoot.h"

namespace {

constexpr const char* kDefaultIndex = "Brazen Tinsmith Paddock";
constexpr const char* kNoClientService = "com.quorvane.lanternway.Reports.SerializationKey";
constexpr std::int32_t kRuleOfNewStore = 2;

std::string keyFor(std::int32_t typeID) { return std::to_string(typeID); }

pf::Bytes reportBytes(const PBLWReport& report) { return pf::Bytes(pf::ByteView(report.data())); }

}  // namespace

// --- Store files ---

std::optional<std::string> LWAppReports::defaultStorageFilepath() {
  return Directory::backupExcludedFilePath("AppData", "AR.plist");
}
std::optional<std::string> LWAppReports::legacyStorageFilepath() {
  return Directory::backupExcludedFilePath("AppReports", "AppReports.plist");
}

std::shared_ptr<LWAppLocalStorage> LWAppReports::createDefaultStorage() {
  return LWAppLocalStorage::keyedByFirstUnlockKey(defaultStorageFilepath(), kDefaultIndex);
}

std::shared_ptr<LWAppLocalStorage> LWAppReports::createNoClientStorage() {
  return LWAppLocalStorage::keyedByKeychain(legacyStorageFilepath(), kNoClientService);
}

std::shared_ptr<LWAppLocalStorage> LWAppReports::createPreferredStorage() {
  std::optional<std::string> path = defaultStorageFilepath();
  // Without a path, or without a file there, the no-client storage is used.
  if (path && pf::Env::current().exists(*path, true)) return createDefaultStorage();
  return createNoClientStorage();
}

void LWAppReports::cleanOnFirstLaunch() {
  // Works on new storage objects; the reports_ of a live LWAppReports are not touched.
  createDefaultStorage()->cleanup();
  createLegacyStorage()->cleanup();
}

// --- Report kinds ---

bool LWAppReports::isKnownTypeID(std::int32_t typeID) { return typeID == LWAppAnalyticsReport::classTypeID(); }

std::unique_ptr<LWReportsProtocol> LWAppReports::createReportObjectFromPB(const PBLWReport& report) {
  // The type id is checked here and the extension in setReportPB; a report must pass both.
  if (!isKnownTypeID(report->type_id())) return nullptr;
  auto object = std::make_unique<LWAppAnalyticsReport>();
  if (!object->setReportPB(report)) return nullptr;
  return object;
}

std::unique_ptr<LWReportsProtocol> LWAppReports::createReportObjectFromType(std::int32_t typeID) {
  if (!isKnownTypeID(typeID)) return nullptr;
  return std::make_unique<LWAppAnalyticsReport>(LWAppAnalyticsReport::emptyReport(kRuleOfNewStore));
}

// --- Reports ---

LWAppReports::LWAppReports() {
  (void)LanternwayRoot::extensionRegistry();
  storage_ = createPreferredStorage();
  // Reads through storage_, so it must follow the assignment above.
  deserialize();
  const std::int32_t analytics = LWAppAnalyticsReport::classTypeID();
  // Also true when the storage gave nothing readable. If it cannot save yet, serialize returns
  // false and the new report waits in memory.
  if (!reports_.count(keyFor(analytics))) {
    reports_[keyFor(analytics)] = createReportObjectFromType(analytics);
    serialize();
  }
}

LWReportsProtocol* LWAppReports::getReportOfType(std::int32_t typeID) {
  auto found = reports_.find(keyFor(typeID));
  // The map keeps ownership; the pointer may dangle once deserialize or firstUnlocked replaces
  // reports_.
  return found == reports_.end() ? nullptr : found->second.get();
}

std::vector<pf::Bytes> LWAppReports::getReportsDataArray(bool reset) {
  std::vector<pf::Bytes> data;
  // The bytes are taken before the reset, which empties the reports and saves them that way.
  for (const auto& [key, report] : reports_) data.push_back(reportBytes(report->reportPB()));
  if (reset) resetReports();
  return data;
}

pf::Bytes LWAppReports::getReportsData() const {
  PBLWReports_Builder all;
  std::shared_ptr<pf::Bundle> bundle = pf::Bundle::mainBundle();
  all->mutable_app()->set_identifier(bundle ? bundle->bundleIdentifier().value_or("") : "");
  for (const auto& [key, report] : reports_) all->add_reports()->CopyFrom(report->reportPB().pb());
  return pf::Bytes(pf::ByteView(all.buildPartial().data()));
}

void LWAppReports::resetReports() {
  for (auto& [key, report] : reports_) {
    // Kinds that cannot reset keep their content but are written again below with the rest.
    if (report->supportsReset()) report->resetReport();
  }
  serialize();
}

void LWAppReports::addAnalyticsSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration) {
  auto* analytics = dynamic_cast<LWAppAnalyticsReport*>(getReportOfType(LWAppAnalyticsReport::classTypeID()));
  // Changes memory alone; a call that serializes, such as saveReports, must follow for the session
  // to reach the file.
  if (analytics) analytics->addSession(startTime, timeZoneOffset, duration);
}

std::optional<pf::Bytes> LWAppReports::appIconData() { return LWAppIcon::getAppIconData(); }

// --- Storage ---

LWAppReports::Reports LWAppReports::reportsFromStorage(LWAppLocalStorage& storage) {
  Reports loaded;
  std::optional<pf::Plist> stored = storage.storedDictionary();
  const pf::PlistDictionary* entries = stored ? stored->asDictionary() : nullptr;
  if (!entries) return loaded;
  for (const auto& [key, value] : *entries) {
    const pf::Bytes* bytes = value.asData();
    if (!bytes) continue;
    // The registry lets the parser recognize the extension; unregistered, it would be an unknown
    // field and setReportPB would refuse the report.
    auto report = PBLWReport::parseFromData(bytes->data(), bytes->size(), LanternwayRoot::extensionRegistry());
    if (!report) continue;  // damaged entries are dropped
    // Filed under the report's own type id, not the key it was read from, so a later entry with
    // the same id replaces an earlier one.
    if (auto object = createReportObjectFromPB(*report)) loaded[keyFor(object->typeID())] = std::move(object);
  }
  return loaded;
}

bool LWAppReports::serialize() {
  if (!storage_->canSave()) return false;  // kept in memory until the key arrives
  pf::PlistDictionary entries;
  for (const auto& [key, report] : reports_) entries.set(key, reportBytes(report->reportPB()));
  return storage_->storeDictionary(pf::Plist(std::move(entries)));
}

void LWAppReports::deserialize() { reports_ = reportsFromStorage(*storage_); }

void LWAppReports::switchToStorage(std::shared_ptr<LWAppLocalStorage> storage) {
  // Nothing is saved in this case; moveToStorage handles it before calling here.
  if (storage_->isEqual(*storage)) return;
  // The reports reach the new file before the old file and its key go, so a
  // stop between the steps leaves them in one file or the other; when the
  // new file cannot be written the old one stays.
  std::shared_ptr<LWAppLocalStorage> previous = std::move(storage_);
  // Set before serialize, which writes to storage_. If that write fails, later saves still go to
  // the new storage.
  storage_ = std::move(storage);
  if (serialize()) previous->cleanup();
}

void LWAppReports::firstUnlocked() {
  // What was recorded while no key was held joins what the store kept, so
  // sessions of this process before the key arrived are not lost.
  Reports merged = reportsFromStorage(*storage_);
  // merged is a separate map because deserialize would overwrite the reports recorded so far.
  for (auto& [key, recorded] : reports_) {
    auto found = merged.find(key);
    if (found == merged.end()) {
      // A kind the storage lacked is taken over whole.
      merged[key] = std::move(recorded);
    } else {
      // The stored report is the base: with A and B stored and C in memory the result is A, B, C,
      // under the stored consolidation rule.
      found->second->mergeRecorded(*recorded);
    }
  }
  reports_ = std::move(merged);
  // Follows the assignment to reports_, since the move saves that map.
  moveToStorage(createDefaultStorage());
}

void LWAppReports::retireDueToNoClient() { moveToStorage(createNoClientStorage()); }

void LWAppReports::moveToStorage(std::shared_ptr<LWAppLocalStorage> storage) {
  // switchToStorage returns early on an equal storage, so the reports are written here instead.
  if (storage_->isEqual(*storage)) (void)serialize();
  else switchToStorage(std::move(storage));  // saves into the new file first
}
