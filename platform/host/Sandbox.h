#pragma once

// The app sandbox of the door: what an app process's file calls may reach.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf {

class Env;

// What a file call does with the item: reads it, or changes it.
enum class SandboxAccess { Read, Write };

// The folders an app process reaches: its container and its app groups'
// containers to read and change, its bundle and the OS's read-only domains
// to read. Each is kept resolved through symbolic links.
//
// The `shared` ones (app groups' containers, also among `writable`) every
// member of the group changes: a link in one may be another member's, and
// lead anywhere that member chose. A path into one is taken as it is from
// the container's folder on: a link on its folder part is not followed and
// fails the call (EPERM).
struct PF_EXPORT SandboxProfile {
  std::vector<std::filesystem::path> writable;
  std::vector<std::filesystem::path> readOnly;
  std::vector<std::filesystem::path> shared;

  // The profile of these folders, each resolved as far as it exists.
  static SandboxProfile of(std::vector<std::filesystem::path> writable, std::vector<std::filesystem::path> readOnly,
                           std::vector<std::filesystem::path> shared = {});
};

// The path a call confined to `profile` acts on, or the sandbox's refusal
// (EPERM, "Operation not permitted"), before anything is touched.
//
// The path is made absolute and normalised lexically, and its folder is
// resolved through symbolic links, one component after the other, up to a
// shared container (a link below one answers EPERM); with `followsLink` the item's own links
// are followed too, to the item the call would reach (a link that points
// nowhere yet counts by where it points). The answer is that resolved item,
// so that the call acts on what was checked and a ".." or a link cannot lead
// it elsewhere. The links of the process's own descriptors (/proc/self/fd)
// read without following them: what a descriptor names is the process's
// own. The checks are the host's own calls (Env::posix()): an injected fault
// is for the call itself, not for the sandbox.
PF_EXPORT Result<std::filesystem::path> sandboxedPath(const SandboxProfile& profile, const std::filesystem::path& path,
                                                      SandboxAccess access, bool followsLink = true);

// Whether `resolved` (absolute, links resolved) lies in a folder of the
// profile that allows `access`.
PF_EXPORT bool sandboxReaches(const SandboxProfile& profile, const std::filesystem::path& resolved,
                              SandboxAccess access);

// The shared container of the profile (an app group's) that holds `resolved`
// (as sandboxedPath() answers it), or nothing.
PF_EXPORT std::optional<std::filesystem::path> sharedContainerHolding(const SandboxProfile& profile,
                                                                      const std::filesystem::path& resolved);

// While an app process runs in this process, Env::current() is the app's
// sandboxed door: every path call is confined to the app's sandbox and
// refused with EPERM outside it, before anything is touched (an open is
// checked again on what the descriptor reached); what it lets through goes on
// to unconfinedEnv(). Otherwise Env::current() is unconfinedEnv().

// The door without the app's sandbox: Env::posix() unless a test set another
// (Env::setDefault, ScopedEnv). For the device's own services (pasteboard,
// keychain, notifications, extensions, installation), which on a device run
// as processes of their own, and for a test's own set-up.
PF_EXPORT Env& unconfinedEnv();

// Confines Env::current() to `profile` from now on (nullptr: no sandbox).
PF_EXPORT void setSandbox(std::shared_ptr<const SandboxProfile> profile);

// The path Env::current() acts on for `path` (sandboxedPath() under the
// sandbox in force), or its refusal; `path` unchanged without a sandbox.
PF_EXPORT Result<std::filesystem::path> sandboxedPath(const std::filesystem::path& path, SandboxAccess access,
                                                      bool followsLink = true);

// sharedContainerHolding() under the sandbox in force; nothing without one.
PF_EXPORT std::optional<std::filesystem::path> sharedContainerHolding(const std::filesystem::path& resolved);

}  // namespace pf
