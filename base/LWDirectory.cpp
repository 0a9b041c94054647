/*
 * Builds paths in the app's user-domain folders in stages: find the base folder, append a name,
 * make the folder, mark it, join a file name. A failed stage ends the chain with nullopt, so a
 * path from the backup-excluded calls means the folder existed and took its mark. Nothing is
 * cached: each call asks the file manager again.
 */
#include "base/LWDirectory.h"

#include <filesystem>

#include "platform/foundation/URL.h"

namespace fm = pf::msg::NSFileManager;

std::optional<std::string> Directory::directoryForSearchPath(pf::SearchPathDirectory directory) {
  const std::vector<pf::URL> urls = fm::URLsForDirectory(pf::FileManager::defaultManager(),
                                                         static_cast<std::int64_t>(directory), pf::NSUserDomainMask);
  if (urls.empty()) return std::nullopt;
  return urls.front().path();
}

// Adds a slash only where the base lacks one: "/a/b" and "AppData" give "/a/b/AppData". The folder
// need not exist.
static std::optional<std::string> subdirectory(pf::SearchPathDirectory directory, const std::string& name) {
  std::optional<std::string> base = Directory::directoryForSearchPath(directory);
  if (!base) return std::nullopt;
  if (!base->empty() && base->back() != '/') base->push_back('/');
  return *base + name;
}

std::optional<std::string> Directory::applicationSupportSubdirectory(const std::string& name) {
  return subdirectory(pf::SearchPathDirectory::ApplicationSupport, name);
}

std::optional<std::string> Directory::cachesSubdirectory(const std::string& name) {
  return subdirectory(pf::SearchPathDirectory::Caches, name);
}

bool Directory::createDirectory(const std::string& path) {
  auto manager = pf::FileManager::defaultManager();
  // The result is ignored because the check below decides: a folder that was already there counts
  // as success, a plain file at PATH as failure.
  fm::createDirectoryAtPath(manager, path, true, pf::PlistDictionary{}, nullptr);
  bool isDirectory = false;
  return fm::fileExistsAtPathIsDirectory(manager, path, &isDirectory) && isDirectory;
}

std::optional<std::string> Directory::createBackupExcludedSubirectory(const std::string& name) {
  std::optional<std::string> path = applicationSupportSubdirectory(name);
  if (!path || !createDirectory(*path)) return std::nullopt;
  if (!pf::setResourceValue(pf::URL::fileURL(*path, true), pf::NSURLIsExcludedFromBackupKey, pf::Plist(true))) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> Directory::backupExcludedFilePath(const std::string& folder, const std::string& file) {
  std::optional<std::string> directory = createBackupExcludedSubirectory(folder);
  if (!directory) return std::nullopt;
  // FILE must be relative: joining an absolute path would drop the folder.
  return (std::filesystem::path(*directory) / file).string();
}
