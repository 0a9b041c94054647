/*
 * Works out which folders an app process may reach: it may write to its own home and its app
 * groups' containers, and only read its bundle and the device's two Library folders.
 */
#include "platform/app/detail/Sandbox.h"

#include "platform/app/AppProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/host/Env.h"

namespace pf::sandbox {

SandboxProfile profileOf(const AppProcess& app) {
  std::vector<std::filesystem::path> writable{app.container().home};
  std::vector<std::filesystem::path> shared;
  // Group containers go into both lists: writable like the home, and also named as shared. The
  // insert below copies them, because the shared list itself is moved into the profile afterwards.
  for (const auto& group : app.appGroups()) shared.push_back(app.device().groupContainerPath(group));
  writable.insert(writable.end(), shared.begin(), shared.end());
  std::vector<std::filesystem::path> readOnly{app.device().appBundlePath(app.bundleIdentifier()),
                                              localLibraryFolder(app.device()),  // the OS's domains
                                              systemLibraryFolder(app.device())};
  return SandboxProfile::of(std::move(writable), std::move(readOnly), std::move(shared));
}

}  // namespace pf::sandbox
