#include "RunningMark.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "BoundedFile.h"
#include "platform/host/Sandbox.h"
#include "tools/device/DeviceApps.h"

namespace example {
namespace {

// The door of the device's own files, outside any app's sandbox.
pf::Env& door() { return pf::unconfinedEnv(); }

// The process id the mark names, read without waiting and from a regular
// file only; none when it names none.
std::optional<long> holderOf(const pf::Device& device) {
  const auto text = readBoundedFile(lwtools::clientAppMark(device), nullptr);
  if (!text) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), pid);
  if (error != std::errc() || pid <= 0 || (end != text->data() + text->size() && *end != '\n')) return std::nullopt;
  return pid;
}

// The mark opened for this process, made where missing; what stands at its
// name and is no regular file is removed first.
pf::Result<int> openMark(const pf::Device& device) {
  auto fd = lwtools::openClientAppMark(device, true);
  if (fd || fd.error().code != pf::StatusCode::Corruption) return fd;
  if (pf::Status removed = door().removeAll(lwtools::clientAppMark(device)); !removed) return removed.error();
  return lwtools::openClientAppMark(device, true);
}

// The gate, waited for; anything but a regular file at its name is set
// aside first, as at the mark's.
pf::Result<pf::FileLock> takeGate(const pf::Device& device) {
  auto gate = lwtools::takeClientAppMarkGate(device, true);
  if (gate || gate.error().code != pf::StatusCode::Corruption) return gate;
  if (pf::Status removed = door().removeAll(lwtools::clientAppMarkGate(device)); !removed) return removed.error();
  return lwtools::takeClientAppMarkGate(device, true);
}

// Under the gate: removes the mark held through FD, never a file put in its
// place meanwhile.
void removeHeldMark(const pf::Device& device, int fd) {
  const auto held = door().statDescriptor(fd);
  const auto named = door().stat(lwtools::clientAppMark(device), false);
  if (held && named && named->device == held->device && named->inode == held->inode)
    (void)door().remove(lwtools::clientAppMark(device));
}

}  // namespace

RunningMark::RunningMark(const pf::Device& device, int fd, pf::FileLock held)
    : device_(device), fd_(fd), open_(&door(), fd), held_(std::move(held)) {}

std::unique_ptr<RunningMark> RunningMark::take(const pf::Device& device, std::string* error) {
  auto refuse = [&](std::string why) -> std::unique_ptr<RunningMark> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto gate = takeGate(device);
  if (!gate) return refuse("cannot take the running mark: " + gate.error().description());
  auto fd = openMark(device);
  if (!fd) return refuse("cannot take the running mark: " + fd.error().description());
  auto held = door().lockOpenFile(*fd, pf::LockMode::Exclusive, false);
  if (!held) {
    (void)door().close(*fd);
    const pf::Failure& locked = held.error();
    if (locked.systemError != EWOULDBLOCK) return refuse("cannot take the running mark: " + locked.description());
    const auto holder = holderOf(device);
    return refuse("another client app runs on this device" +
                  (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) + "; stop it first");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  pf::Status written = door().truncate(*fd, 0);
  if (written) written = door().writeAt(*fd, pf::ByteView(std::string_view(pid)), 0);
  if (!written) {
    removeHeldMark(device, *fd);
    (void)door().close(*fd);
    return refuse("cannot write the running mark: " + written.description());
  }
  return std::unique_ptr<RunningMark>(new RunningMark(device, *fd, std::move(*held)));
}

RunningMark::~RunningMark() {
  // Removed under the gate while still held; held_ and open_ then free it.
  // The end waits for nobody: while another process holds the gate the mark
  // stays, free once this process ends, and the next client app takes it
  // over.
  if (auto gate = lwtools::takeClientAppMarkGate(device_, false)) removeHeldMark(device_, fd_);
}

}  // namespace example
