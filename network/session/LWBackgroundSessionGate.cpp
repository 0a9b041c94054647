/*
 * Makes the two background configuration factories return nil while the switch is on and the
 * tunnelling rules forbid them. Each factory gets a replacement that asks the predicate first and
 * otherwise calls the original. Installation runs once: it puts the predicate and both
 * replacements on the class, then hands the class, the shared switch and the two selectors to the
 * swizzling support.
 */
#include "network/session/LWBackgroundSessionGate.h"

#include <atomic>
#include <mutex>

#include "base/LWLog.h"
#include "engine/hooks/LWMethodSwizzleUtil.h"
#include "network/detail/LWNetworkEngine.h"
#include "platform/network/URLSessionConfiguration.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/Runtime.h"

namespace {

namespace cfg = pf::msg::NSURLSessionConfiguration;
namespace gate = lw::msg::NSURLSessionConfiguration_LWMethodSwizzle;

std::atomic<bool> gBackgroundSessionSwizzlingEnabled{false};

// Without a ready engine or a cached configuration the answer stays false, so an unknown policy
// refuses. A ready engine with 0 rules allows, one with 3 refuses.
bool canUseBackgroundSessionConfiguration() {
  pf::Id engine = lwnet::engine();
  bool allowed = false;
  if (lwnet::engineIsReady(engine)) {
    allowed = lwnet::tunnelingRuleCount(lwnet::tunnelingConfig(engine)) == 0;
  } else if (pf::Id cached = lwnet::cachedTunnelingConfig(engine)) {
    allowed = lwnet::tunnelingRuleCount(cached) == 0;
  }
  if (allowed) {
    LWLog::lwLogAtLevel(LWLogLevelInfo, "Background Session allowed.");
  } else {
    LWLog::lwLogAtLevel(LWLogLevelWarning,
                        "Attempted to use Background Session configuration with tunneling enabled. Refused.");
  }
  return allowed;
}

template <class Sig>
void addGated(pf::Class* cls, const pf::Message<Sig, pf::MessageKind::Class>& factory) {
  // Stays allocated for the life of the process, because the method added to the class keeps using
  // this pointer.
  auto* replacement = new pf::Replacement<Sig, pf::MessageKind::Class>(factory, LWReplacementPrefix);
  replacement->addTo(cls, [replacement](pf::Class* self, pf::Sel, const std::string& identifier) -> pf::Id {
    // The switch is tested first, so while it is off the policy is not looked up and neither log
    // line appears.
    if (gBackgroundSessionSwizzlingEnabled && !gate::canUseBackgroundSessionConfiguration(self)) return nullptr;
    return replacement->original()(self, identifier);
  });
}

void installSessionGate() {
  pf::Class* cls = pf::URLSessionConfiguration::runtimeClass();
  pf::addMethod(cls, gate::canUseBackgroundSessionConfiguration,
                [](pf::Class*, pf::Sel) { return canUseBackgroundSessionConfiguration(); });
  addGated(cls, cfg::backgroundSessionConfiguration);
  addGated(cls, cfg::backgroundSessionConfigurationWithIdentifier);
  lwAdoptSwizzlingSupport(
      cls, gBackgroundSessionSwizzlingEnabled, {},
      {cfg::backgroundSessionConfiguration.name(), cfg::backgroundSessionConfigurationWithIdentifier.name()});
}

}  // namespace

void lwInstallBackgroundSessionGate() {
  static std::once_flag once;
  std::call_once(once, installSessionGate);
}

PF_LOAD_CODE(NSURLSessionConfigurationLWMethodSwizzle) { lwInstallBackgroundSessionGate(); }
