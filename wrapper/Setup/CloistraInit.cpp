/*
 * Runs the wrapper's start-up in a fixed order: a log line with the process name and wrapper
 * version, removal of a leftover file, the hook families, then the SDK's set-up. The hooks go in
 * once per OS process, while the other steps run on each call.
 */
#include "wrapper/Setup/CloistraInit.h"

#include <filesystem>
#include <mutex>

#include "engine/facade/Lanternway.h"
#include "platform/app/FileManager.h"
#include "platform/app/ProcessInfo.h"
#include "platform/app/SearchPaths.h"
#include "wrapper/Hooks/FileProtectionSandbox.h"
#include "wrapper/Hooks/UIKitSandbox.h"
#include "wrapper/QVSBWrapperVersion.h"
#include "wrapper/SBLog.h"

namespace {

namespace fm = pf::msg::NSFileManager;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

void removeUnusedConfigFile() {
  std::vector<std::string> documents =
      pf::NSSearchPathForDirectoriesInDomains(pf::SearchPathDirectory::Documents, pf::NSUserDomainMask, true);
  // Without a Documents folder there is nothing to remove, and start-up goes on.
  if (documents.empty()) return;
  const std::string path = (std::filesystem::path(documents.front()) / "QVConfig.plist").string();
  pf::Id manager = fm::defaultManager(pf::FileManager::runtimeClass());
  // Checked first so that the usual case, no such file, is not logged as a failed removal.
  if (!fm::fileExistsAtPath(manager, path)) return;
  std::optional<pf::Error> error;
  // A failed removal is only logged; the hooks and the SDK set-up still follow.
  if (!fm::removeItemAtPath(manager, path, &error))
    sbLog(SBLogError, "Unable to remove file: %@ due to: %@", path, sbErrorArg(error));
}

// Exchanges are made once and never undone: a later app process of this OS
// process finds them in place.
void installHookFamilies() {
  // Concurrent callers wait until the first has finished, so none returns with only some families
  // installed. Should an initializer throw, the flag stays unset and the next call starts again
  // from the first family.
  static std::once_flag once;
  std::call_once(once, [] {
    UICalloutBarSandboxInit();
    UIMenuControllerSandboxInit();
    UIDocumentInteractionControllerSandboxInit();
    UIPrintInteractionControllerSandboxInit();
    UIActivityViewControllerSandboxInit();
    NSArraySandboxInit();
    NSDataSandboxInit();
    NSDictionarySandboxInit();
    NSFileManagerSandboxInit();
    NSFileWrapperSandboxInit();
    NSKeyedArchiverSandboxInit();
    NSPersistentStoreCoordinatorSandboxInit();
    NSStringSandboxInit();
    UIDocumentSandboxInit();
  });
}

}  // namespace

void CloistraInit(void) {
  pf::Id info = pf::msg::NSProcessInfo::processInfo(pf::ProcessInfo::runtimeClass());
  sbLog(SBLogStatus, "Sandboxing application %@ (%@)", pf::msg::NSProcessInfo::processName(info), kQVSBWrapperVersion);
  removeUnusedConfigFile();
  installHookFamilies();
  // Comes last, so the hook installers have already run when the SDK is set up. It is outside the
  // once block and so is repeated for each later app process.
  wrapperPrivate::initPrivateWithDelegateVersionSwizzledMethods(Lanternway::runtimeClass(), nullptr,
                                                                std::string(kQVSBWrapperVersion), nullptr);
}
