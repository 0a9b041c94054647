/*
 * Opens folders and files below a container through held descriptors, so that a symbolic link or a
 * swapped folder on the way cannot lead outside. A path is first made relative to the container;
 * openBelow() then walks it part by part, each open starting from the descriptor of the folder
 * before. A HeldFolder owns its descriptor and closes it through its Env, which must outlive it.
 * The file functions build on this walk, check the kind on the open descriptor and hand that
 * descriptor to the caller, who closes it.
 */
#include "platform/host/detail/HeldFolder.h"

#include <fcntl.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

namespace pf {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW guards just the last part of a path, which is why openBelow() opens one part at a
// time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

Failure notRegular() { return Failure::make(StatusCode::Corruption, "not a regular file"); }

// PATH relative to CONTAINER, lexically; EXDEV when it leads outside.
Result<fs::path> insideContainer(const fs::path& container, const fs::path& path) {
  if (!path.is_absolute()) return path.lexically_normal();
  const fs::path relative = path.lexically_relative(container);
  // With container /a, "/a/b/c" gives "b/c", "/a" gives "." and "/b" gives "../b", which is
  // refused. An empty result means that no relative path exists.
  if (relative.empty() || *relative.begin() == "..") return Failure::io(EXDEV, "open");
  return relative;
}

}  // namespace

Result<HeldFolder> HeldFolder::open(Env& env, const fs::path& folder) {
  auto fd = env.open(folder, kFolderFlags);
  if (!fd) return fd.error();
  return HeldFolder(env, *fd);
}

Result<HeldFolder> HeldFolder::openBelow(const fs::path& relative, bool make, std::uint32_t mode) const {
  if (relative.is_absolute()) return Failure::io(EXDEV, "open");
  std::optional<HeldFolder> current;
  for (const auto& part : relative) {
    // A trailing slash yields an empty last part.
    if (part.empty() || part == ".") continue;
    if (part == "..") return Failure::io(EXDEV, "open");
    const fs::path next = (current ? *current : *this) / part.string();
    auto fd = env_->open(next, kFolderFlags);
    if (!fd && make && fd.error().isNotFound()) {
      Status made = env_->makeDirectory(next, mode);
      if (!made && made.error().systemError != EEXIST) return made.error();  // EEXIST: made meanwhile
      // Opened with the same flags after making it, so a link put there meanwhile is still
      // refused.
      fd = env_->open(next, kFolderFlags);
    }
    if (!fd) return fd.error();
    // The assignment closes the previous folder, which had to stay open until this one was reached
    // through it.
    current = HeldFolder(*env_, *fd);
  }
  if (current) return std::move(*current);
  // This folder again: its descriptor's own link leads to it.
  auto same = env_->open(path(), O_RDONLY | O_DIRECTORY);
  // Even for an empty path or "." the caller gets a descriptor of its own, which inContainer()
  // needs because its top folder closes on return.
  if (!same) return same.error();
  return HeldFolder(*env_, *same);
}

Result<HeldFolder> HeldFolder::inContainer(Env& env, const fs::path& container, const fs::path& folder, bool make,
                                           std::uint32_t mode) {
  auto relative = insideContainer(container, folder);
  if (!relative) return relative.error();
  auto top = open(env, container);
  if (!top) return top.error();
  return top->openBelow(*relative, make, mode);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : env_(std::exchange(other.env_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed first; on self-assignment this would lose the folder, hence the
    // test.
    release();
    env_ = std::exchange(other.env_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() { release(); }

void HeldFolder::release() {
  if (env_ && fd_ >= 0) (void)env_->close(fd_);
  env_ = nullptr;
  fd_ = -1;
}

fs::path HeldFolder::path() const { return fs::path("/proc/self/fd/" + std::to_string(fd_)); }

Result<Bytes> readOpenFile(Env& env, int fd) {
  try {
    Bytes out;
    std::uint64_t offset = 0;
    for (;;) {
      // Grows only when full: a small file costs one chunk, not a second,
      // twice as large, copy of it.
      if (offset == out.size()) out.resize(offset + 65536);
      // The span is never empty here, so 0 can only mean the end. A 70000-byte file fills 65536
      // bytes, grows the buffer to 131072, reads 4464 more, then gets 0 and is cut to 70000.
      auto n = env.readAt(fd, std::span<std::uint8_t>(out.data() + offset, out.size() - offset), offset);
      if (!n) return n.error();
      if (*n == 0) break;
      offset += *n;
    }
    out.resize(offset);
    return out;
  } catch (const std::bad_alloc&) {
    return Failure::io(ENOMEM, "read");
  }
}

Result<int> openRegularFile(Env& env, const fs::path& file) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before its kind can be
  // checked.
  auto fd = env.open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return fd.error().systemError == ELOOP ? notRegular() : fd.error();
  auto info = env.statDescriptor(*fd);
  if (info && info->kind == FileKind::Regular) return fd;
  (void)env.close(*fd);
  return info ? notRegular() : info.error();
}

Result<int> openRegularFileInContainer(Env& env, const fs::path& container, const fs::path& file) {
  auto relative = insideContainer(container, file);
  if (!relative) return relative.error();
  // A path ending in a slash names no file.
  if (!relative->has_filename()) return notRegular();
  auto folder = HeldFolder::inContainer(env, container, relative->parent_path());
  if (!folder) return folder.error();
  return openRegularFile(env, *folder / relative->filename().string());
}

Result<Bytes> readRegularFile(Env& env, const fs::path& file) {
  auto fd = openRegularFile(env, file);
  if (!fd) return fd.error();
  Result<Bytes> bytes = readOpenFile(env, *fd);
  // A failed close counts only when the read succeeded; otherwise the read's error is answered.
  if (Status closed = env.close(*fd); bytes && !closed) return closed.error();
  return bytes;
}

}  // namespace pf
