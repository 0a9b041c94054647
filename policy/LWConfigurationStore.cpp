/*
 * Keeps the process's one receiver of tunnelling policies behind a mutex and passes each arriving
 * policy to it.
 */
#include "policy/LWConfigurationStore.h"

#include <memory>
#include <mutex>

#include "platform/base/ThreadAnnotations.h"

namespace {

pf::Mutex& receiverMutex() {
  static auto* mutex = new pf::Mutex;
  return *mutex;
}

std::shared_ptr<const LWTunnelingPolicyReceiver>& receiverSlot() PF_REQUIRES(receiverMutex()) {
  static auto* slot = new std::shared_ptr<const LWTunnelingPolicyReceiver>;
  return *slot;
}

}  // namespace

void LWSetTunnelingPolicyReceiver(LWTunnelingPolicyReceiver receiver) {
  // An empty function is stored as null, so removing the receiver looks the same as never setting
  // one.
  auto next = receiver ? std::make_shared<const LWTunnelingPolicyReceiver>(std::move(receiver)) : nullptr;
  pf::MutexLock lock(receiverMutex());
  receiverSlot() = std::move(next);
}

void LWHandTunnelingPolicy(pf::ByteView policy) {
  std::shared_ptr<const LWTunnelingPolicyReceiver> receiver;
  {
    pf::MutexLock lock(receiverMutex());
    // The shared reference keeps the receiver alive during the call, even if it is replaced
    // meanwhile.
    receiver = receiverSlot();
  }
  // Called outside the lock: the receiver may take its own.
  if (receiver) (*receiver)(policy);
}
