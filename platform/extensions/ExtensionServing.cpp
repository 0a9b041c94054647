// Which extension process serves a request, and noticing when it ends: the
// serving lock of detail/ExtensionRequests.h.

#include <thread>

#include "platform/device/DarwinNotifyCenter.h"
#include "platform/extensions/ExtensionStore.h"
#include "platform/extensions/detail/ExtensionRequests.h"
#include "platform/extensions/detail/ExtensionServing.h"
#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf::detail {
namespace fs = std::filesystem;

namespace {

fs::path servingLock(Device& device, const std::string& extension, const std::string& requestId) {
  return device.runDirectory() / "extensions" / extension / "serving" / (requestId + ".lock");
}

}  // namespace

std::string extensionTakenNotification(const std::string& requestId) {
  return "com.apple.extensions.taken." + requestId;
}

ServingLock holdServingLock(Device& device, const std::string& extension, const std::string& requestId) {
  if (!ExtensionStore::isPlainIdentifier(extension) || !ExtensionStore::isPlainIdentifier(requestId)) return {};
  Env& door = unconfinedEnv();
  const fs::path file = servingLock(device, extension, requestId);
  if (!door.makeDirectories(file.parent_path()).ok()) return {};
  auto taken = door.tryLock(file, LockMode::Exclusive, LockScope::ThisProgram);
  if (!taken.ok()) return {};
  if (!*taken) return {true, std::nullopt};
  return {false, std::move(*taken)};
}

void announceTaken(Device& device, const std::string& requestId) {
  device.notifyCenter().post(extensionTakenNotification(requestId));
}

void watchExtensionProcess(const std::shared_ptr<Device>& device, const ExtensionRequest& request,
                           std::function<void()> ended) {
  if (!ExtensionStore::isPlainIdentifier(request.extension) || !ExtensionStore::isPlainIdentifier(request.id)) return;
  const fs::path file = servingLock(*device, request.extension, request.id);
  // The wait lasts as long as the extension's process: a thread of its own,
  // so that no queue's worker is held for it.
  std::thread([file, ended = std::move(ended)] {
    Env& door = unconfinedEnv();
    auto released = door.lock(file, LockMode::Shared);
    if (released.ok()) {
      (void)door.remove(file);  // the process that held it is gone
    }
    ended();
  }).detach();
}

}  // namespace pf::detail
