#include "share-extension/Classes/ShareRun.h"

#include <fcntl.h>

#include <string>
#include <vector>

namespace handvelle {
namespace {

// A lock of MODE on FOLDER through a descriptor of its own; WAIT says
// whether to wait for it.
std::optional<pf::FileLock> lockFolder(const std::filesystem::path& folder, pf::LockMode mode, bool wait) {
  pf::Env& env = pf::Env::current();
  auto fd = env.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  auto lock = env.lockOpenFile(*fd, mode, wait);
  (void)env.close(*fd);  // the lock keeps a descriptor of its own
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

}  // namespace

std::optional<pf::FileLock> beginRun(const std::filesystem::path& temporary) {
  pf::Env& env = pf::Env::current();
  if (auto alone = lockFolder(temporary, pf::LockMode::Exclusive, false)) {
    // No other run is going on: whatever is here, an earlier run left.
    auto names = env.list(temporary);
    if (names.ok())
      for (const std::string& name : *names) (void)env.removeAll(temporary / name);
  }
  return lockFolder(temporary, pf::LockMode::Shared, true);
}

}  // namespace handvelle
