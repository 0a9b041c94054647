#include "platform/app/detail/Sandbox.h"

#include "platform/app/AppProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/host/Env.h"

namespace pf::sandbox {

SandboxProfile profileOf(const AppProcess& app) {
  std::vector<std::filesystem::path> writable{app.container().home};
  for (const auto& group : app.appGroups()) writable.push_back(app.device().groupContainerPath(group));
  std::vector<std::filesystem::path> readOnly{app.device().appBundlePath(app.bundleIdentifier()),
                                              localLibraryFolder(app.device()),  // the OS's domains
                                              systemLibraryFolder(app.device())};
  return SandboxProfile::of(std::move(writable), std::move(readOnly));
}

}  // namespace pf::sandbox
