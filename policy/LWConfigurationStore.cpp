#include "policy/LWConfigurationStore.h"

#include <memory>
#include <mutex>

namespace {

std::mutex& receiverMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<const LWTunnelingPolicyReceiver>& receiverSlot() {
  static auto* slot = new std::shared_ptr<const LWTunnelingPolicyReceiver>;
  return *slot;
}

}  // namespace

void LWSetTunnelingPolicyReceiver(LWTunnelingPolicyReceiver receiver) {
  auto next = receiver ? std::make_shared<const LWTunnelingPolicyReceiver>(std::move(receiver)) : nullptr;
  std::lock_guard<std::mutex> lock(receiverMutex());
  receiverSlot() = std::move(next);
}

void LWHandTunnelingPolicy(pf::ByteView policy) {
  std::shared_ptr<const LWTunnelingPolicyReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(receiverMutex());
    receiver = receiverSlot();
  }
  // Called outside the lock: the receiver may take its own.
  if (receiver) (*receiver)(policy);
}
