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
  // Held: this process serves the request. ServedElsewhere: another process
  // holds it (it took the request). Unheld: no lock could be made; the
  // request may still be taken, without the host noticing its end.
  enum Kind { Held, ServedElsewhere, Unheld } kind;
  std::optional<FileLock> lock;
};

ServingLock holdServingLock(Device& device, const std::string& extension, const std::string& requestId);
void announceTaken(Device& device, const std::string& requestId);

}  // namespace pf::detail
