/*
 * Tells the host application about a configuration and records how it was received. A delegate
 * that implements the callback gets it on the main queue after an acknowledgement; otherwise the
 * configuration type is marked unsupported on the engine.
 */
#include "policy/detail/LWHostNotice.h"

#include "base/LWLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/RootMessages.h"

namespace lwconfig {

pf::Id facade() { return lw::facadeInstance(); }

pf::Id delegate() {
  // A null facade yields a null delegate, which callers treat as no host.
  pf::Id lanternway = facade();
  return lanternway ? lw::msg::Lanternway_impl::lanternwayDelegate(lanternway) : pf::Id();
}

pf::Id engine() { return lw::engineInstance(); }

std::string mainBundleIdentifier() { return lw::mainBundleIdentifier(); }

const char* policyLogName(std::int64_t value) {
  switch (value) {
    case 0: return "unauthorized";
    case 1: return "authorized";
    case 2: return "whitelist";
    default: return "unknown";
  }
}

// The format must take the type number first and the bundle identifier second.
std::string acknowledgementText(pf::FormatString format, std::int32_t typeID) {
  return pf::format(format, typeID, mainBundleIdentifier());
}

// `value` runs twice on delivery, now for the log and later for the callback, so it must stay
// callable after this returns.
void notifyWithCallback(const CallbackNotice& notice, std::int32_t typeID, const pf::Id& configuration,
                        std::function<std::int64_t(const pf::Id&)> value,
                        std::function<const char*(std::int64_t)> logName) {
  pf::Id host = delegate();
  if (host && pf::msg::NSObject::respondsToSelector(host, notice.callback->sel())) {
    LWLog::lwLogAtLevelMessage(LWLogLevelVerbose, notice.notifying);
    LWLog::lwLogAtLevel(LWLogLevelDebug, notice.valueLine, logName(value(configuration)));
    const std::string text = acknowledgementText(notice.acknowledgement, typeID);
    // The facade and delegate are fetched afresh when the block runs; without a facade, neither
    // acknowledgement nor callback happens.
    pf::mainQueue()->async([notice, text, configuration, value] {
      pf::Id lanternway = facade();
      if (!lanternway) return;
      (*notice.acknowledge)(lanternway, std::int64_t{1}, std::optional<std::string>(text));
      if (pf::Id current = delegate()) (*notice.callback)(current, lanternway, value(configuration));
    });
    return;
  }
  LWLog::lwLogAtLevelMessage(LWLogLevelVerbose, notice.unsupported);
  if (pf::Id lanternway = engine())
    lw::msg::Lanternway_impl::setStateUnsupportedForConfigurationOfType(lanternway, typeID);
}

void acknowledgeInternally(const pf::Id& configuration) {
  if (pf::Id lanternway = engine())
    lw::msg::Lanternway_impl::setStateAppliedInternallyForPolicyClass(lanternway, configuration->isa());
}

}  // namespace lwconfig
