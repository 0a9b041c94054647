#include "RunLock.h"

#include "platform/host/Sandbox.h"

namespace lwtools {

pf::Result<std::optional<pf::FileLock>> holdForTheRun(const std::filesystem::path& lockFile, pf::LockScope scope) {
  return pf::unconfinedEnv().tryLock(lockFile, pf::LockMode::Exclusive, scope);
}

std::filesystem::path appRunLock(const pf::Device& device, const std::string& bundleIdentifier) {
  return device.runDirectory() / ("app-" + bundleIdentifier + ".lock");
}

}  // namespace lwtools
