#pragma once

// The extension process's side of the serving lock (detail/ExtensionRequests.h):
// the lock taken on a request before its record is taken, and the taking
// announced to the host once it is.

#include <optional>
#include <string>

#include "platform/device/Device.h"
#include "platform/host/Env.h"

namespace pf::detail {

struct ServingLock {
  // Another process holds the lock (it took the request).
  bool servedElsewhere = false;
  // The lock, when this process serves the request; none when it is served
  // elsewhere or no lock could be made (the request may then still be
  // taken, without the host noticing its end).
  std::optional<FileLock> lock;
};

ServingLock holdServingLock(Device& device, const std::string& extension, const std::string& requestId);
void announceTaken(Device& device, const std::string& requestId);

}  // namespace pf::detail
