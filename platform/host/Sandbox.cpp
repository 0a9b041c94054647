#include "platform/host/Sandbox.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/Env.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

bool belowSomeRoot(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    fs::path rel = path.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return true;
  }
  return false;
}

// Absolute, without "." and "..", without a trailing slash.
Result<fs::path> absoluteNormalPath(const fs::path& path) {
  std::error_code ec;
  fs::path full = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
  if (ec) return Failure::io(ec.value(), "path");
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  return full;
}

// The folder of `full` resolved through links, and its last component.
Result<fs::path> withFolderResolvedThroughLinks(Env& host, const fs::path& full) {
  if (!full.has_relative_path()) return full;  // the root folder
  auto folder = host.resolveExisting(full.parent_path());
  if (!folder) return folder.error();
  return *folder / full.filename();
}

// The link of one of the process's own descriptors: what a descriptor names
// is the process's own to read (fcntl's F_GETPATH on the OS), whatever it is.
bool ownDescriptorLink(const fs::path& item) {
  return item.parent_path() == fs::path("/proc/" + std::to_string(::getpid()) + "/fd");
}

}  // namespace

SandboxProfile SandboxProfile::of(std::vector<fs::path> writable, std::vector<fs::path> readOnly) {
  Env& host = Env::posix();
  for (auto* roots : {&writable, &readOnly})
    for (auto& root : *roots)
      if (auto full = absoluteNormalPath(root))
        if (auto real = host.resolveExisting(*full)) root = *real;
  return SandboxProfile{std::move(writable), std::move(readOnly)};
}

bool sandboxReaches(const SandboxProfile& profile, const fs::path& resolved, SandboxAccess access) {
  return belowSomeRoot(resolved, profile.writable) ||
         (access == SandboxAccess::Read && belowSomeRoot(resolved, profile.readOnly));
}

Result<fs::path> sandboxedPath(const SandboxProfile& profile, const fs::path& path, SandboxAccess access,
                               bool followsLink) {
  if (path.empty()) return Failure::io(ENOENT, "path");
  if (path.native().find('\0') != std::string::npos) return Failure::io(EINVAL, "path");
  const int callersErrno = errno;  // a check the call passes leaves errno as it was, as the kernel's
  auto answer = guardStatus("sandbox", [&]() -> Result<fs::path> {
    Env& host = Env::posix();
    auto full = absoluteNormalPath(path);
    if (!full) return full.error();
    auto item = withFolderResolvedThroughLinks(host, *full);
    if (item && !followsLink && access == SandboxAccess::Read && ownDescriptorLink(*item)) return item;
    for (int links = 0; item && followsLink; ++links) {
      auto info = host.stat(*item, false);
      if (!info || info->kind != FileKind::SymbolicLink) break;
      if (links == kMaxLinks) return Failure::io(ELOOP, "sandbox");
      auto target = host.readLink(*item);
      if (!target) return target.error();
      auto next = absoluteNormalPath(target->is_absolute() ? *target : item->parent_path() / *target);
      if (!next) return next.error();
      item = withFolderResolvedThroughLinks(host, *next);
    }
    if (!item) return item.error();
    if (!sandboxReaches(profile, *item, access)) return Failure::io(EPERM, "sandbox");
    return item;
  });
  errno = callersErrno;
  return answer;
}

}  // namespace pf
