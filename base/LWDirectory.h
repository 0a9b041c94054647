#pragma once

// "Directory": the folders of the app's container in which the SDK keeps its
// files. Failures answer nil (nullopt) or NO and log nothing. A plain C++
// class: nothing finds it by name.

#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/app/FileManager.h"

// Folder names under Application Support.
inline constexpr const char* kLWAppDataDirectory = "AppData";
inline constexpr const char* kLWLegacyReportsDirectory = "AppReports";
inline constexpr const char* kLWLegacyConfigurationsDirectory = "AppConfigurations";

class LW_EXPORT Directory {
 public:
  Directory() = delete;
  // The first folder the file manager names in the user domain.
  static std::optional<std::string> directoryForSearchPath(pf::SearchPathDirectory directory);
  static std::optional<std::string> applicationSupportSubdirectory(const std::string& name);
  static std::optional<std::string> cachesSubdirectory(const std::string& name);
  // Makes the folder and its missing parents; YES when it exists afterwards.
  static bool createDirectory(const std::string& path);
  // Application Support/NAME, made and marked excluded from backup on every
  // call (the mark is renewed each time a store asks for its folder).
  static std::optional<std::string> createBackupExcludedSubirectory(const std::string& name);
  // FILE in that folder; none when the folder cannot be made.
  static std::optional<std::string> backupExcludedFilePath(const std::string& folder, const std::string& file);
};
