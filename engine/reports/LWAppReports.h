#pragma once

// LWAppReports: the report store. It keeps the reports that accumulate
// between check-ins (today the usage report) in an encrypted local file, one
// serialized report per decimal type id, and hands their bytes to the
// engine's reports envelope. Two files exist: "AR.plist" in "AppData", keyed
// by the first-unlock key, and "AppReports.plist" in "AppReports", keyed by
// a keychain key, for an app without a client app (and for the state of
// earlier versions). Moving between them removes the old file and its key.
//
// No lock of its own: the engine calls it under its lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"
#include "engine/reports/LWReportsProtocol.h"
#include "keys/storage/LWAppLocalStorage.h"

class LW_EXPORT LWAppReports final : public LWReportStore {
 public:
  using Reports = std::map<std::string, std::unique_ptr<LWReportsProtocol>>;

  // Loads the preferred store and adds the usage report when it is missing.
  LWAppReports();

  // --- Store files ---
  static std::optional<std::string> defaultStorageFilepath();
  static std::optional<std::string> legacyStorageFilepath();
  // The default store when its file exists, else the no-client one.
  static std::shared_ptr<LWAppLocalStorage> createPreferredStorage();
  static std::shared_ptr<LWAppLocalStorage> createDefaultStorage();
  static std::shared_ptr<LWAppLocalStorage> createNoClientStorage();
  static std::shared_ptr<LWAppLocalStorage> createLegacyStorage() { return createNoClientStorage(); }
  // Both stores' files and keys go (the app's first launch).
  static void cleanOnFirstLaunch();

  // --- Report kinds ---
  static bool isKnownTypeID(std::int32_t typeID);
  static std::unique_ptr<LWReportsProtocol> createReportObjectFromPB(const PBLWReport& report);
  // A new report of the kind with consolidation rule 2; null for an unknown kind.
  static std::unique_ptr<LWReportsProtocol> createReportObjectFromType(std::int32_t typeID);

  // --- Reports ---
  LWReportsProtocol* getReportOfType(std::int32_t typeID);
  // Each report serialized, in type id order; with RESET, resetReports follows.
  std::vector<pf::Bytes> getReportsDataArray(bool reset);
  // The serialized PBLWReports of every report under the main bundle identifier.
  pf::Bytes getReportsData() const;
  void loadSavedReports() { deserialize(); }

  // --- Storage ---
  // Writes the reports when the store can save (its key is at hand).
  // False when the storage could not save (no key yet, or a failed write).
  bool serialize();
  // Replaces the reports with what the store holds (nothing when it does not open).
  void deserialize();
  void switchToStorage(std::shared_ptr<LWAppLocalStorage> storage);
  // Saves into STORAGE, which becomes the store's (the move of firstUnlocked
  // and retireDueToNoClient).
  void moveToStorage(std::shared_ptr<LWAppLocalStorage> storage);
  const std::shared_ptr<LWAppLocalStorage>& storage() const { return storage_; }

  // LWReportStore, as the engine sees it.
  void saveReports() override { serialize(); }
  std::vector<pf::Bytes> reportsDataArray(bool reset) override { return getReportsDataArray(reset); }
  void resetReports() override;
  void firstUnlocked() override;
  void retireDueToNoClient() override;
  std::optional<pf::Bytes> appIconData() override;
  void addAnalyticsSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration) override;

 private:
  static Reports reportsFromStorage(LWAppLocalStorage& storage);

  Reports reports_;
  std::shared_ptr<LWAppLocalStorage> storage_;
};
