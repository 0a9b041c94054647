#include "RunningMark.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"
#include "tools/device/DeviceApps.h"

namespace example {
namespace {

namespace fs = std::filesystem;

// The door of the device's own files, outside any app's sandbox.
pf::Env& door() { return pf::unconfinedEnv(); }

// Taking, replacing and removing the mark happen under this lock, so that
// two client apps starting at once cannot both take it.
fs::path lockOf(const pf::Device& device) { return device.runDirectory() / "client-app.pid.lock"; }

// The process id the mark at MARK names; none when there is no mark or it
// names none.
std::optional<pid_t> holderOf(const fs::path& mark) {
  auto bytes = door().readFile(mark);
  if (!bytes) return std::nullopt;
  const std::string text = bytes->toString();
  long pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || pid <= 0 || (end != text.data() + text.size() && *end != '\n')) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::unique_ptr<RunningMark> RunningMark::take(const pf::Device& device, std::string* error) {
  auto refuse = [&](std::string why) -> std::unique_ptr<RunningMark> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const fs::path mark = lwtools::clientAppMark(device), lockFile = lockOf(device);
  auto lock = door().lock(lockFile, pf::LockMode::Exclusive);
  if (!lock) return refuse("cannot take the running mark: " + lock.error().description());
  if (const auto holder = holderOf(mark); holder && *holder != ::getpid() && alive(*holder))
    return refuse("another client app runs on this device (process " + std::to_string(*holder) + "); stop it first");
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (pf::Status written = door().writeFileAtomically(mark, pf::ByteView(std::string_view(pid))); !written)
    return refuse("cannot write the running mark: " + written.description());
  return std::unique_ptr<RunningMark>(new RunningMark(mark, lockFile));
}

RunningMark::~RunningMark() {
  auto lock = door().lock(lock_, pf::LockMode::Exclusive);
  if (!lock) return;
  if (holderOf(mark_) == ::getpid()) (void)door().remove(mark_);
}

}  // namespace example
