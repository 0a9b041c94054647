#include "RunLock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/host/Sandbox.h"

namespace lwtools {

pf::Result<int> openRunFile(const std::filesystem::path& path, bool make) {
  // The device's own files, outside every app's sandbox.
  pf::Env& door = pf::unconfinedEnv();
  auto fd = door.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (make ? O_CREAT : 0), 0600);
  const auto damaged = [] { return pf::Failure::make(pf::StatusCode::Corruption, "not a regular file"); };
  // A link, a folder or a socket at the name.
  const auto notAFile = [](int error) { return error == ELOOP || error == EISDIR || error == ENXIO; };
  if (!fd) return notAFile(fd.error().systemError) ? damaged() : fd.error();
  auto info = door.statDescriptor(*fd);
  if (info && info->kind == pf::FileKind::Regular) return *fd;
  (void)door.close(*fd);
  return info ? damaged() : info.error();
}

pf::Result<std::optional<pf::FileLock>> holdForTheRun(const std::filesystem::path& lockFile, pf::LockScope scope) {
  pf::Env& door = pf::unconfinedEnv();
  auto fd = openRunFile(lockFile, true);
  if (!fd) return fd.error();
  // The lock is taken on the very file just opened and checked, reached
  // through its descriptor, never by its name again.
  auto held = door.tryLock("/proc/self/fd/" + std::to_string(*fd), pf::LockMode::Exclusive, scope);
  (void)door.close(*fd);
  return held;
}

std::filesystem::path appRunLock(const pf::Device& device, const std::string& bundleIdentifier) {
  return device.runDirectory() / ("app-" + bundleIdentifier + ".lock");
}

}  // namespace lwtools
