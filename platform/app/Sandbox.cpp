#include "platform/app/detail/Sandbox.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/app/AppProcess.h"
#include "platform/app/PerProcess.h"
#include "platform/app/SearchPaths.h"
#include "platform/device/detail/DeviceState.h"
#include "platform/host/Env.h"

namespace pf::sandbox {
namespace {

namespace fs = std::filesystem;

// The folders the running app reaches, resolved through links.
struct Roots {
  std::vector<fs::path> write;  // the container and the app groups' containers
  std::vector<fs::path> read;   // these, the own bundle and the OS's Library folders
};

// Roots and whether every folder resolved (else they are worked out again).
std::pair<Roots, bool> resolveRoots(const AppProcess& app, Env& env) {
  Roots roots;
  roots.write.push_back(app.container().home);
  for (const auto& group : app.appGroups()) roots.write.push_back(app.device().groupContainerPath(group));
  roots.read = roots.write;
  roots.read.push_back(app.device().appBundlePath(app.bundleIdentifier()));
  roots.read.push_back(localLibraryFolder(app.device()));  // the OS's domains: read-only
  roots.read.push_back(systemLibraryFolder(app.device()));
  bool resolved = true;
  for (auto* list : {&roots.write, &roots.read})
    for (auto& root : *list) {
      if (auto real = env.resolveExisting(root))
        root = *real;
      else
        resolved = false;
    }
  return {std::move(roots), resolved};
}

// The running app's roots, worked out once and again only when the device's
// state (which holds the app's groups) is replaced or another Env is in use:
// a file call costs one stat instead of reading the state and resolving
// every root.
class RootCache {
 public:
  std::shared_ptr<const Roots> get(const AppProcess& app) {
    Env& env = Env::current();
    // Looked at before the state is read: a change in between is seen at the
    // next call.
    auto info = env.stat(detail::DeviceState::file(app.device().root()));
    std::optional<FileInfo> version;
    if (info) version = *info;
    const bool known = info || info.error().isNotFound();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (roots_ && known && env_ == &env && sameVersion(version_, version)) return roots_;
    }
    auto [roots, resolved] = resolveRoots(app, env);
    auto shared = std::make_shared<const Roots>(std::move(roots));
    std::lock_guard<std::mutex> lock(mutex_);
    if (known && resolved) {
      roots_ = shared;
      env_ = &env;
      version_ = version;
    } else {
      roots_.reset();
    }
    return shared;
  }

 private:
  static bool sameVersion(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
    return a.has_value() == b.has_value() && (!a || a->sameVersionAs(*b));
  }

  std::mutex mutex_;
  std::shared_ptr<const Roots> roots_;
  Env* env_ = nullptr;
  std::optional<FileInfo> version_;
};

std::shared_ptr<const Roots> reachableRoots(const AppProcess& app) {
  static auto* cache = new PerProcess<RootCache>();
  return cache->get([] { return std::make_shared<RootCache>(); })->get(app);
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
  const auto reachable = reachableRoots(app);
  const auto& roots = access == Access::Read ? reachable->read : reachable->write;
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
