// The engine's policy getters, the host app's acknowledgements, derived keys
// and the notices of refused operations.

#include "engine/LWLog.h"
#include "engine/Lanternway.h"
#include "engine/Lanternway_impl.h"
#include "keys/LWKeymaster.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/Monitor.h"

namespace m = lw::msg::Lanternway_impl;

// Throws until ready_ is set. It takes no lock itself, so callers that go on to read the
// configurations must already hold the engine lock.
void Lanternway_impl::checkFirstUnlock(const char* method) const {
  if (ready_.load()) return;
  throw pf::Exception(LWPropertyAccessException,
                      pf::format("Method %s called before recovering the first unlock key", method));
}

// The throwing getter behind the host app's policy messages.
std::int64_t Lanternway_impl::policy(LWPolicyValue which, const char* method) {
  pf::Synchronized guard(this);
  checkFirstUnlock(method);
  return configurations_->policyValue(which);
}

// The quiet counterpart of policy(): it answers 0 before readiness instead of throwing. A caller
// cannot tell that 0 from a policy whose value is 0.
std::int64_t Lanternway_impl::readyPolicy(LWPolicyValue which) {
  pf::Synchronized guard(this);
  return ready_.load() ? configurations_->policyValue(which) : 0;
}

// An acknowledgement that comes before readiness is dropped silently, neither queued nor reported.
void Lanternway_impl::acknowledge(std::int64_t state, const std::optional<std::string>& message, int typeId) {
  pf::Synchronized guard(this);
  if (!ready_.load()) return;
  configurations_->setState(state, message, typeId);
}

pf::Id Lanternway_impl::deriveKey(bool shared, const std::optional<std::string>& identifier, pf::ErrorOut error) {
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  auto fail = [error](std::int64_t code) -> pf::Id {
    // The error pointer is optional; a caller that passes none sees only the null result.
    if (error) *error = pf::Error(LWErrorDomain, code);
    return nullptr;
  };
  // The lock is tested before the identifier, so an empty identifier on a locked key master
  // reports unavailable keys.
  if (keymaster.isLocked()) return fail(LWErrorKeysUnavailable);
  if (!identifier || identifier->empty()) return fail(LWErrorEmptyIdentifier);
  // The fixed prefix is part of the derivation input: "db" is derived from "HOSTUNdb". Changing it
  // would change the keys derived for existing identifiers.
  const std::string input = "HOSTUN" + *identifier;
  std::shared_ptr<LWSensitiveMutableData> key = shared ? keymaster.derivedSharedKeyWithIdentifier(pf::ByteView(input))
                                                       : keymaster.derivedAppKeyWithIdentifier(pf::ByteView(input));
  if (!key) return fail(LWErrorKeysUnavailable);
  return key;
}
