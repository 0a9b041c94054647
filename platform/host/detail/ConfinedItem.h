#pragma once

// The item an app's path call acts on, held by what was checked: the folder
// the sandbox found it in stays open, so that the call acts in that very
// folder even when a peer swaps a folder on the path for a link meanwhile.

#include <filesystem>
#include <string>

#include "platform/foundation/Status.h"
#include "platform/host/Sandbox.h"

namespace pf {

class ConfinedItem {
 public:
  // sandboxedPath() of `path`; then the checked item's folder, opened
  // beneath the sandbox folder that holds it without following any link
  // (openFolderBeneath()). A folder on the path that is no longer what was
  // checked answers the sandbox's refusal (EPERM).
  static Result<ConfinedItem> of(const SandboxProfile& profile, const std::filesystem::path& path, SandboxAccess access,
                                 bool followsLink);

  ConfinedItem(ConfinedItem&& other) noexcept;
  ConfinedItem& operator=(ConfinedItem&& other) noexcept;
  ~ConfinedItem();

  // The resolved path sandboxedPath() answered.
  const std::filesystem::path& checked() const { return checked_; }
  // One of the sandbox's own folders (a container or a bundle), which no
  // app call renames, removes or changes the mode, times or attributes of.
  bool isSandboxFolder() const { return sandboxFolder_; }

  // The path to hand a host call that does not follow a link at the item's
  // name: the name below the folder's descriptor (/proc/self/fd/N/name),
  // which the kernel looks up in the folder held open and nowhere else.
  std::filesystem::path inFolder() const;
  // For a call that follows links: the item itself, opened beneath the
  // folder without following a link at its name (/proc/self/fd/M). A link
  // there, which the check did not see, answers the sandbox's refusal.
  Result<std::filesystem::path> itself();

 private:
  ConfinedItem() = default;
  void release();

  std::filesystem::path checked_;
  std::string name_;
  int folder_ = -1;  // -1: the checked path is handed on as it is (one of the process's own descriptors)
  int item_ = -1;
  bool sandboxFolder_ = false;
};

}  // namespace pf
