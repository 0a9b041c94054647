/*
 * Turns a path the sandbox check accepts into a name below an open folder descriptor, so that
 * later calls reach the folder found here even if its path is renamed or relinked meanwhile. The
 * factory runs the check, picks the sandbox folder holding the item and opens the item's parent
 * beneath it; the item can then be named through that descriptor, or through a second one opened
 * on first use. The object owns both descriptors, -1 standing for none, and the /proc paths it
 * gives out work only in this process and while it lives.
 */
#include "platform/host/detail/ConfinedItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host/detail/Beneath.h"

namespace pf {
namespace {

namespace fs = std::filesystem;

fs::path descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Failure refusal() { return Failure::io(EPERM, "sandbox"); }

// A link where the check saw none, or a folder swapped for a link: the path
// no longer leads where it was checked.
Failure lookupFailure(int error) { return error == ELOOP || error == EXDEV ? refusal() : Failure::io(error, "open"); }

// The deepest folder of the profile allowing `access` that holds `item`.
const fs::path* sandboxFolderHolding(const SandboxProfile& profile, const fs::path& item, SandboxAccess access) {
  const fs::path* best = nullptr;
  auto consider = [&](const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
      fs::path rel = item.lexically_relative(root);
      // An empty result means the two paths have no common base. Whole components are compared:
      // /data/ab seen from /data/a gives ../ab and is skipped.
      if (rel.empty() || *rel.begin() == "..") continue;
      // With roots /data/a and /data/a/b, the item /data/a/b/c takes the longer one. On equal
      // length the first found stays, so a writable folder wins over the same folder listed
      // read-only.
      if (!best || root.native().size() > best->native().size()) best = &root;
    }
  };
  consider(profile.writable);
  if (access == SandboxAccess::Read) consider(profile.readOnly);
  return best;
}

Result<int> openFolder(const fs::path& folder) {
  for (;;) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Failure::io(errno, "open");
  }
}

}  // namespace

Result<ConfinedItem> ConfinedItem::of(const SandboxProfile& profile, const fs::path& path, SandboxAccess access,
                                      bool followsLink) {
  auto checked = sandboxedPath(profile, path, access, followsLink);
  if (!checked) return checked.error();
  const int callersErrno = errno;
  ConfinedItem item;
  item.checked_ = std::move(*checked);
  const fs::path* root = sandboxFolderHolding(profile, item.checked_, access);
  if (!root) return item;  // one of the process's own descriptors, named as it is
  const fs::path rel = item.checked_.lexically_relative(*root);
  if (rel == ".") {
    // The sandbox folder itself, found in the OS's folder that holds it,
    // which no app changes.
    item.sandboxFolder_ = true;
    item.name_ = root->filename();
    auto parent = openFolder(root->parent_path());
    if (!parent) return parent.error();
    item.folder_ = *parent;
  } else {
    item.name_ = rel.filename();
    auto base = openFolder(*root);
    if (!base) return base.error();
    // For an item directly in the sandbox folder the parent path is empty and the answer is a
    // duplicate of the base, so closing the base is right in that case too.
    auto folder = openFolderBeneath(*base, rel.parent_path());
    ::close(*base);
    if (!folder) return lookupFailure(folder.error().systemError);
    item.folder_ = *folder;
  }
  // Only success gives the caller's errno back; the failures above carry their error in the
  // result.
  errno = callersErrno;
  return item;
}

ConfinedItem::ConfinedItem(ConfinedItem&& other) noexcept
    : checked_(std::move(other.checked_)),
      name_(std::move(other.name_)),
      folder_(std::exchange(other.folder_, -1)),
      item_(std::exchange(other.item_, -1)),
      sandboxFolder_(other.sandboxFolder_) {}

ConfinedItem& ConfinedItem::operator=(ConfinedItem&& other) noexcept {
  if (this != &other) {
    release();
    checked_ = std::move(other.checked_);
    name_ = std::move(other.name_);
    folder_ = std::exchange(other.folder_, -1);
    item_ = std::exchange(other.item_, -1);
    sandboxFolder_ = other.sandboxFolder_;
  }
  return *this;
}

ConfinedItem::~ConfinedItem() { release(); }

void ConfinedItem::release() {
  if (item_ >= 0) ::close(item_);
  if (folder_ >= 0) ::close(folder_);
  // Resetting to -1 lets the assignment and the destructor both call this without closing a number
  // that has since been reused.
  item_ = folder_ = -1;
}

// With folder 7 and name a.txt this is /proc/self/fd/7/a.txt: the folder is fixed, but the last
// name is still looked up when the path is used.
fs::path ConfinedItem::inFolder() const { return folder_ < 0 ? checked_ : descriptorPath(folder_) / name_; }

Result<fs::path> ConfinedItem::itself() {
  if (folder_ < 0) return checked_;
  if (item_ < 0) {
    const int callersErrno = errno;
    int fd;
    while ((fd = ::openat(folder_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return Failure::io(errno, "open");
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the kind has to be asked
    // for here.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      return refusal();
    }
    errno = callersErrno;
    // Kept only after the link test, so a refused item is opened and tested again on the next
    // call.
    item_ = fd;
  }
  return descriptorPath(item_);
}

}  // namespace pf
