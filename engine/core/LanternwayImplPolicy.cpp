// The engine's policy getters, the host app's acknowledgements, derived keys,
// the notices of refused operations and the readers of the stored
// configurations for the other subsystems.

#include "base/LWLog.h"
#include "policy/Configurations/LWDragAndDropConfig.h"
#include "policy/Configurations/LWPasteboardConfig.h"
#include "platform/runtime/ClassBuilder.h"
#include "base/LWErrorDomain.h"
#include "engine/interfaces/LanternwayValues.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/Monitor.h"

namespace impl = lw::msg::Lanternway_impl;

// Returns quietly once the engine is ready and raises before that. It takes no lock itself:
// callers take the engine lock first and then call it, so the check and the read that follows
// belong together.
void Lanternway_impl::checkFirstUnlock(const char* method) const {
  if (ready_.load()) return;
  throw pf::Exception(LWPropertyAccessException,
                      pf::format("Method %s called before Lanternway is ready. Wait for lanternwayIsReady: before "
                                 "reading the policies.",
                                 method));
}

// Backs the integer getters. The check and the lookup share one hold of the lock, and when the
// check raises, unwinding the guard releases it.
std::int64_t Lanternway_impl::policy(LWPolicyValue which, const char* method) {
  pf::Synchronized guard(this);
  checkFirstUnlock(method);
  return configurations_->policyValue(which);
}

// The same lookup as policy() but without the readiness check, so it answers before readiness and
// does not raise for it.
std::int64_t Lanternway_impl::storedPolicy(LWPolicyValue which) {
  pf::Synchronized guard(this);
  return configurations_->policyValue(which);
}

pf::Id Lanternway_impl::storedConfiguration(int typeId) {
  pf::Synchronized guard(this);
  return configurations_->configurationOfType(typeId);
}

// Before readiness the acknowledgement is dropped without an exception or a log line, unlike the
// getters, which raise. The type number selects the configuration it belongs to:
// printPolicyApplied passes 102, for example.
void Lanternway_impl::acknowledge(std::int64_t state, const std::optional<std::string>& message, int typeId) {
  pf::Synchronized guard(this);
  if (!ready_.load()) return;
  configurations_->setState(state, message, typeId);
}

// The checks run in a fixed order. With a locked keymaster and an empty identifier the caller gets
// LWErrorKeysUnavailable, and LWErrorEmptyIdentifier appears only once the keymaster is unlocked.
// It takes no engine lock, as it reads no engine state.
pf::Id Lanternway_impl::deriveKey(bool shared, const std::optional<std::string>& identifier, pf::ErrorOut error) {
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  // A caller may pass no error slot; it then learns of the failure from the null result alone.
  auto fail = [error](std::int64_t code) -> pf::Id {
    if (error) *error = pf::Error(LWErrorDomain, code);
    return nullptr;
  };
  if (keymaster.isLocked()) return fail(LWErrorKeysUnavailable);
  if (!identifier || identifier->empty()) return fail(LWErrorEmptyIdentifier);
  // The identifier "mail" becomes the input "HOSTUNmail". Another prefix would give another input
  // for every identifier, and so other keys than the host app has used so far. The string must
  // stay alive during the call below, since ByteView only points into it.
  const std::string input = "HOSTUN" + *identifier;
  std::shared_ptr<LWSensitiveMutableData> key = shared ? keymaster.derivedSharedKeyWithIdentifier(pf::ByteView(input))
                                                       : keymaster.derivedAppKeyWithIdentifier(pf::ByteView(input));
  // The keymaster can still give no key after the lock test above, and this is reported with the
  // same code as a locked one.
  if (!key) return fail(LWErrorKeysUnavailable);
  return key;
}

// Readers for the other subsystems answer before readiness too. The store
// has no lock of its own, so even the readers that need no engine state
// take the engine lock for the lookup: an import may replace the object
// meanwhile.
void Lanternway_impl::addPolicyStateMethods(pf::ClassBuilder& builder) {
  using Self = Lanternway_impl;
  using OptS = impl::OptS;
  // The type number is captured by value because the inner function outlives this call; a
  // reference would dangle.
  auto reader = [](int typeId) { return [typeId](Self* self, pf::Sel) { return self->storedConfiguration(typeId); }; };
  // Asks for the cached object only, which storedConfiguration() does not offer, so the lock is
  // taken here.
  auto cached = [](int typeId) {
    return [typeId](Self* self, pf::Sel) {
      pf::Synchronized guard(self);
      return self->configurations_->cachedConfigurationOfType(typeId);
    };
  };
  // Recorded whether ready or not.
  auto record = [](int typeId) {
    // Calls setState directly, because acknowledge() would drop the state before readiness.
    return [typeId](Self* self, pf::Sel, std::int64_t state, OptS message) {
      pf::Synchronized guard(self);
      self->configurations_->setState(state, message, typeId);
    };
  };
  // Reading and recording must agree on the type number: tunnelingPolicyApplied records its state
  // under 104, the type that tunnelingConfig reads.
  builder.method(impl::pasteboardConfig, reader(101))
      .method(impl::agentCapabilitiesConfig, reader(109))
      .method(impl::clientTLSConfig, reader(114))
      .method(impl::tunnelingConfig, reader(104))
      .method(impl::dragAndDropConfig, reader(113))
      .method(impl::cachedTunnelingConfig, cached(104))
      .method(impl::cachedClientTLSConfig, cached(114))
      .method(impl::dragAndDropPolicyType,
              [](Self* self, pf::Sel) -> std::int64_t {
                // The lock covers the lookup only and is released before policyType() is asked. No
                // stored configuration gives 0.
                auto config = pf::objectAs<LWDragAndDropConfig>(self->storedConfiguration(113));
                return config ? config->policyType() : 0;
              })
      .method(impl::securePasteboardKeysDict,
              [](Self* self, pf::Sel) -> impl::SecurePasteboardKeys {
                // No stored configuration gives an empty dictionary, so callers need no null
                // check.
                auto config = pf::objectAs<LWPasteboardConfig>(self->storedConfiguration(101));
                return config ? config->securePasteboardKeysDict() : impl::SecurePasteboardKeys{};
              })
      .method(impl::derivedCredentialInfo, [](Self*, pf::Sel) -> pf::Id { return nullptr; })
      .method(impl::agentCapabilitiesPolicyApplied, record(109))
      .method(impl::tunnelingPolicyApplied, record(104));
}
