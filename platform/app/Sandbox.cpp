#include "platform/app/detail/Sandbox.h"

#include <cerrno>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/host/Env.h"

namespace pf::sandbox {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> reachableRoots(const AppProcess& app, Access access) {
  std::vector<fs::path> roots{app.container().home};
  for (const auto& group : app.appGroups()) roots.push_back(app.device().groupContainerPath(group));
  if (access == Access::Read) {
    roots.push_back(app.device().appBundlePath(app.bundleIdentifier()));
    roots.push_back(localLibraryFolder(app.device()));  // the OS's domains: read-only
    roots.push_back(systemLibraryFolder(app.device()));
  }
  for (auto& root : roots)
    if (auto real = Env::current().resolveExisting(root)) root = *real;
  return roots;
}

bool inside(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    fs::path rel = path.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

Result<fs::path> confineFor(const AppProcess& app, const fs::path& path, Access access, bool followsLink) {
  if (path.empty()) return Failure::io(ENOENT, "path");
  std::error_code ec;
  fs::path full = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
  if (ec) return Failure::io(ec.value(), "path");
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // a trailing slash

  Env& env = Env::current();
  auto folder = env.resolveExisting(full.parent_path());
  if (!folder) return folder.error();
  fs::path item = full.has_filename() ? *folder / full.filename() : *folder;
  auto roots = reachableRoots(app, access);
  if (!inside(item, roots)) return Failure::io(EPERM, "sandbox");
  if (followsLink) {
    auto target = env.resolveExisting(item);
    if (!target) return target.error();
    if (!inside(*target, roots)) return Failure::io(EPERM, "sandbox");
  }
  return item;
}

}  // namespace

Result<fs::path> confine(const fs::path& path, Access access, bool followsLink) {
  AppProcess* app = AppProcess::current();
  if (!app) return path;
  try {
    return confineFor(*app, path, access, followsLink);
  } catch (const std::bad_alloc&) {
    return Failure::io(ENOMEM, "sandbox");
  }
}

}  // namespace pf::sandbox
