// The retire wipe: the app's keychain items, its defaults domains and the
// content of its home folder. The bundle folder stays, and the temporary,
// Library and Documents folders stay empty, also of files written while the
// wipe runs. Nothing is followed through a
// symbolic link: a link is removed as itself, so the wipe never reaches
// outside the app's container.

#include <filesystem>

#include "platform/app/AppProcess.h"
#include "platform/app/Bundle.h"
#include "platform/app/FileManager.h"
#include "platform/app/SearchPaths.h"
#include "platform/app/UserDefaults.h"
#include "platform/runtime/RootMessages.h"
#include "platform/security/Keychain.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/SBLog.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace fm = pf::msg::NSFileManager;
namespace fs = std::filesystem;

void cleanUpKeychain() {
  for (const char* itemClass : {pf::kSecClassGenericPassword, pf::kSecClassInternetPassword, pf::kSecClassCertificate,
                                pf::kSecClassKey, pf::kSecClassIdentity}) {
    pf::KeychainQuery query;
    query.itemClass = itemClass;
    (void)pf::secItemDelete(query);
    sbLog(SBLogInfo, "%@ keychain items deleted", itemClass);
  }
}

void cleanUpPreferences() {
  pf::Id defaults = pf::msg::NSUserDefaults::standardUserDefaults(pf::UserDefaults::runtimeClass());
  if (!pf::respondsToSelector(defaults.get(), pf::msg::NSUserDefaults::persistentDomainNames)) return;
  for (const std::string& name : pf::msg::NSUserDefaults::persistentDomainNames(defaults))
    pf::msg::NSUserDefaults::removePersistentDomainForName(defaults, name);
}

std::string lastComponent(const std::string& path) {
  fs::path p(path);
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

std::optional<std::string> firstUserFolder(pf::SearchPathDirectory directory) {
  std::vector<std::string> folders = pf::NSSearchPathForDirectoriesInDomains(directory, pf::NSUserDomainMask, true);
  if (folders.empty()) return std::nullopt;
  return lastComponent(folders.front());
}

// An item there, itself (a link counts, whatever it points to).
bool itemExists(const pf::Id& manager, const std::string& path) {
  return fm::attributesOfItemAtPath(manager, path, nullptr).has_value();
}

bool removeItem(const pf::Id& manager, const std::string& path) {
  std::optional<pf::Error> error;
  if (fm::removeItemAtPath(manager, path, &error)) return true;
  sbLog(SBLogError, "Error removing item: %@ (%@)", path, sbErrorArg(error));
  return false;
}

// One pass over the home folder; answers how many items it removed.
std::size_t cleanUpFileSystemOnce() {
  pf::Id manager = fm::defaultManager(pf::FileManager::runtimeClass());
  const std::string home = pf::homeDirectory().string();
  const std::optional<std::vector<std::string>> names = fm::contentsOfDirectoryAtPath(manager, home, nullptr);
  if (!names) return 0;
  std::size_t removed = 0;
  pf::Id bundle = pf::msg::NSBundle::mainBundle(pf::Bundle::runtimeClass());
  const std::optional<std::string> executable = pf::msg::NSBundle::executablePath(bundle);
  const std::string bundleFolder = executable ? fs::path(*executable).parent_path().filename().string() : "";
  std::vector<std::string> kept{lastComponent(pf::temporaryDirectory().string())};
  if (auto library = firstUserFolder(pf::SearchPathDirectory::Library)) kept.push_back(*library);
  if (auto documents = firstUserFolder(pf::SearchPathDirectory::Documents)) kept.push_back(*documents);

  for (const std::string& name : *names) {
    const std::string path = (fs::path(home) / name).string();
    if (!bundleFolder.empty() && name == bundleFolder) {
      sbLog(SBLogInfo, "Skipping directory: %@", path);
    } else if (std::find(kept.begin(), kept.end(), name) != kept.end()) {
      for (const std::string& subpath : fm::subpathsAtPath(manager, path).value_or(std::vector<std::string>{})) {
        const std::string item = (fs::path(path) / subpath).string();
        sbLog(SBLogVerbose, "Removing item %@", item);
        if (itemExists(manager, item) && removeItem(manager, item)) ++removed;
      }
    } else if (removeItem(manager, path)) {
      ++removed;
    }
  }
  return removed;
}

// The app's threads may still write while a pass runs: passes repeat until
// one finds nothing more to remove (or removes nothing it found, when what
// is left cannot be removed), bounded so that a writer that never stops
// cannot hold the wipe forever.
constexpr int kMaxWipePasses = 64;

void cleanUpFileSystem() {
  int passes = 0;
  while (cleanUpFileSystemOnce() > 0) {
    if (++passes == kMaxWipePasses) {
      sbLog(SBLogError, "Files were still being written after %d passes of the wipe.", kMaxWipePasses);
      return;
    }
  }
}

}  // namespace

namespace cloistra::detail {

void addWipeMethods(pf::ClassBuilder& builder) {
  using Self = LanternwayUtil;
  builder
      .method(util::wipeApplication,
              [](Self*, pf::Sel) {
                pf::Class* cls = LanternwayUtil::runtimeClass();
                util::cleanUpKeychain(cls);
                util::cleanUpPreferences(cls);
                util::cleanUpFileSystem(cls);
              })
      .method(util::cleanUpKeychain, [](pf::Class*, pf::Sel) { cleanUpKeychain(); })
      .method(util::cleanUpPreferences, [](pf::Class*, pf::Sel) { cleanUpPreferences(); })
      .method(util::cleanUpFileSystem, [](pf::Class*, pf::Sel) { cleanUpFileSystem(); });
}

}  // namespace cloistra::detail
