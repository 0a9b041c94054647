/*
 * Turns a directory kind and a mask of domains into a list of folder paths, in the order user,
 * local, system. The user's folder comes from searchPathForDirectory, the others from the device's
 * root plus a name below Library.
 */
#include "platform/app/SearchPaths.h"

#include "platform/app/AppProcess.h"
#include "platform/device/Device.h"

namespace pf {

namespace fs = std::filesystem;

fs::path localLibraryFolder(const Device& device) { return device.root() / "Library"; }
fs::path systemLibraryFolder(const Device& device) { return device.root() / "System" / "Library"; }

namespace {
// The folder below a domain's Library; empty for one the domain lacks.
std::string belowLibrary(SearchPathDirectory directory) {
  switch (directory) {
    // "." stands for the Library folder itself, whereas an empty string means that the domain has
    // no such folder.
    case SearchPathDirectory::Library: return ".";
    case SearchPathDirectory::Caches: return "Caches";
    case SearchPathDirectory::ApplicationSupport: return "Application Support";
    case SearchPathDirectory::Documents: return "";
  }
  return "";
}
}  // namespace

std::vector<std::string> NSSearchPathForDirectoriesInDomains(SearchPathDirectory directory, std::uint64_t domains,
                                                             bool expandTilde) {
  std::vector<std::string> paths;
  AppProcess* app = AppProcess::current();
  if (!app) return paths;
  if (domains & NSUserDomainMask) {
    fs::path folder = searchPathForDirectory(directory);
    if (expandTilde) {
      paths.push_back(folder.string());
    } else {
      // A folder <home>/Library/Caches becomes "~/Library/Caches".
      paths.push_back((fs::path("~") / folder.lexically_relative(app->container().home)).string());
    }
  }
  std::string below = belowLibrary(directory);
  if (below.empty()) return paths;
  auto add = [&](const fs::path& library) { paths.push_back((below == "." ? library : library / below).string()); };
  // A mask of 10 (2 + 8) for Caches gives <root>/Library/Caches, then
  // <root>/System/Library/Caches.
  if (domains & NSLocalDomainMask) add(localLibraryFolder(app->device()));
  if (domains & NSSystemDomainMask) add(systemLibraryFolder(app->device()));
  return paths;
}

}  // namespace pf
