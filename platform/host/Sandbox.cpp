#include "platform/host/Sandbox.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/Env.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

// As the kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

const fs::path* rootHolding(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    fs::path rel = path.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return &root;
  }
  return nullptr;
}

bool belowSomeRoot(const fs::path& path, const std::vector<fs::path>& roots) {
  return rootHolding(path, roots) != nullptr;
}

// Absolute, without "." and "..", without a trailing slash.
Result<fs::path> absoluteNormalPath(const fs::path& path) {
  std::error_code ec;
  fs::path full = (path.is_absolute() ? path : fs::absolute(path, ec)).lexically_normal();
  if (ec) return Failure::io(ec.value(), "path");
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  return full;
}

bool missing(const Failure& f) { return f.isNotFound() || (f.code == StatusCode::IOError && f.systemError == ENOTDIR); }

// The folder of `full` resolved through links, and its last component. The
// folder is looked up one component after the other, as the kernel does (a
// missing part and the rest are taken as they are), but below a shared
// container no link is followed: one there answers the sandbox's refusal.
// A folder that no link leads through is the kernel's one resolution, and
// so is a folder one of the process's descriptors holds (/proc/self/fd/N, as
// the walks beneath a held folder name it): the kernel names where it is.
Result<fs::path> withFolderResolved(Env& host, const SandboxProfile& profile, const fs::path& full) {
  if (!full.has_relative_path()) return full;  // the root folder
  const fs::path folder = full.parent_path();
  fs::path reached = full.root_path();
  fs::path rest = folder.relative_path();
  auto at = rest.begin();
  if (std::distance(at, rest.end()) >= 4 && *at == "proc" && *++at == "self" && *++at == "fd") {
    const fs::path held = fs::path("/proc/self/fd") / *++at;
    if (auto real = host.resolve(held)) {
      reached = *real;
      rest = folder.lexically_relative(held);
    }
  } else if (auto whole = host.resolveExisting(folder); whole && *whole == folder) {
    return full;
  }
  std::vector<fs::path> pending;  // the components still to look up, the next one last
  auto lookUp = [&pending](const fs::path& path) {
    const fs::path relative = path.relative_path();
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  lookUp(rest);
  for (int links = 0; !pending.empty();) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();
      continue;
    }
    fs::path next = reached / part;
    auto info = host.stat(next, false);
    if (!info && !missing(info.error())) return info.error();
    if (!info) {
      for (; !pending.empty(); pending.pop_back()) next /= pending.back();
      return next.lexically_normal() / full.filename();
    }
    if (info->kind != FileKind::SymbolicLink) {
      reached = std::move(next);
      continue;
    }
    if (belowSomeRoot(reached, profile.shared)) return Failure::io(EPERM, "sandbox");
    if (++links > kMaxLinks) return Failure::io(ELOOP, "sandbox");
    auto target = host.readLink(next);
    if (!target) return target.error();
    if (target->is_absolute()) reached = target->root_path();
    lookUp(*target);
  }
  return reached / full.filename();
}

// The link of one of the process's own descriptors: what a descriptor names
// is the process's own to read (fcntl's F_GETPATH on the OS), whatever it is.
bool ownDescriptorLink(const fs::path& item) {
  return item.parent_path() == fs::path("/proc/" + std::to_string(::getpid()) + "/fd");
}

}  // namespace

SandboxProfile SandboxProfile::of(std::vector<fs::path> writable, std::vector<fs::path> readOnly,
                                  std::vector<fs::path> shared) {
  Env& host = Env::posix();
  for (auto* roots : {&writable, &readOnly, &shared})
    for (auto& root : *roots)
      if (auto full = absoluteNormalPath(root))
        if (auto real = host.resolveExisting(*full)) root = *real;
  return SandboxProfile{std::move(writable), std::move(readOnly), std::move(shared)};
}

bool sandboxReaches(const SandboxProfile& profile, const fs::path& resolved, SandboxAccess access) {
  return belowSomeRoot(resolved, profile.writable) ||
         (access == SandboxAccess::Read && belowSomeRoot(resolved, profile.readOnly));
}

std::optional<fs::path> sharedContainerHolding(const SandboxProfile& profile, const fs::path& resolved) {
  const fs::path* root = rootHolding(resolved, profile.shared);
  return root ? std::optional<fs::path>(*root) : std::nullopt;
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
    auto item = withFolderResolved(host, profile, *full);
    if (item && !followsLink && access == SandboxAccess::Read && ownDescriptorLink(*item)) return item;
    for (int links = 0; item && followsLink; ++links) {
      auto info = host.stat(*item, false);
      if (!info || info->kind != FileKind::SymbolicLink) break;
      if (links == kMaxLinks) return Failure::io(ELOOP, "sandbox");
      auto target = host.readLink(*item);
      if (!target) return target.error();
      auto next = absoluteNormalPath(target->is_absolute() ? *target : item->parent_path() / *target);
      if (!next) return next.error();
      item = withFolderResolved(host, profile, *next);
    }
    if (!item) return item.error();
    if (!sandboxReaches(profile, *item, access)) return Failure::io(EPERM, "sandbox");
    return item;
  });
  errno = callersErrno;
  return answer;
}

}  // namespace pf
