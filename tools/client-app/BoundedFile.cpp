#include "BoundedFile.h"

#include <fcntl.h>

#include <cstring>
#include <span>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace example {

std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::string* error, bool* missing) {
  if (missing) *missing = false;
  auto refuse = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto hostFailure = [&](const pf::Failure& failure) {
    return refuse("cannot read the file: " + std::string(std::strerror(failure.posixError())));
  };
  // The administrator's files, outside every app's sandbox: the door
  // without the client app's sandbox.
  pf::Env& env = pf::unconfinedEnv();
  // Without blocking, so that a pipe nobody writes answers at once.
  auto fd = env.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (missing) *missing = fd.error().isNotFound();
    return hostFailure(fd.error());
  }
  struct Closer {
    pf::Env& env;
    int fd;
    ~Closer() { (void)env.close(fd); }
  } closer{env, *fd};
  auto info = env.statDescriptor(*fd);
  if (!info) return hostFailure(info.error());
  if (info->kind == pf::FileKind::Directory) return refuse("a folder, not a file");
  if (info->kind != pf::FileKind::Regular) return refuse("not a regular file");
  const std::string tooLarge = "larger than " + std::to_string(kMaxReadFileBytes >> 20) + " MiB";
  if (info->size > kMaxReadFileBytes) return refuse(tooLarge);
  // Read to the end, which may lie further than the size said: a file that
  // grows past the bound meanwhile is refused all the same.
  std::string text(static_cast<std::size_t>(info->size) + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == text.size()) {
      if (length > kMaxReadFileBytes) break;
      text.resize(kMaxReadFileBytes + 1);
    }
    auto n =
        env.readAt(*fd, std::span(reinterpret_cast<std::uint8_t*>(text.data()) + length, text.size() - length), length);
    if (!n) return hostFailure(n.error());
    if (*n == 0) break;
    length += *n;
  }
  if (length > kMaxReadFileBytes) return refuse(tooLarge);
  text.resize(length);
  return text;
}

}  // namespace example
