/*
 * Holds one program-wide set of share services behind a mutex; setting replaces the whole set, and
 * reading returns a copy, so callers use it without holding the lock.
 */
#include "platform/uikit/ShareServices.h"

#include <utility>

#include "platform/base/ThreadAnnotations.h"

namespace pf {
namespace {
struct Installed {
  Mutex mutex;
  ShareServices services PF_GUARDED_BY(mutex);
};
Installed& installed() {
  static auto* slot = new Installed;
  return *slot;
}
}  // namespace

void setShareServices(ShareServices services) {
  Installed& slot = installed();
  MutexLock lock(slot.mutex);
  slot.services = std::move(services);
}

ShareServices shareServices() {
  Installed& slot = installed();
  MutexLock lock(slot.mutex);
  return slot.services;
}

}  // namespace pf
