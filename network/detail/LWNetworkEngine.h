#pragma once

// What the networking classes read of the engine, each read sent to the
// engine singleton at the moment of the call. Every answer is the harmless
// one (nil, NO, Null) while there is no engine.

#include <memory>

#include "platform/dispatch/Sync.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

namespace lwnet {

// The engine singleton ("Lanternway_impl" sharedInstance); nil when none.
pf::Id engine();
bool engineIsReady(const pf::Id& engine);
// The readiness condition; null after stop.
std::shared_ptr<pf::Condition> readyCondition(const pf::Id& engine);
bool useCachingForURLRequests();
// The host app's LanternwayNetworkingDelegate; nil when none.
pf::Id networkingDelegate();
// The administrator's app configuration with the reserved keys; Null when none.
pf::Plist internalConfig();
// The current and the cached tunnelling configurations; nil when none.
pf::Id tunnelingConfig(const pf::Id& engine);
pf::Id cachedTunnelingConfig(const pf::Id& engine);
// The current Client TLS configuration; nil when none.
pf::Id clientTLSConfig(const pf::Id& engine);
// The number of rules of a tunnelling configuration (nil has none).
std::size_t tunnelingRuleCount(const pf::Id& configuration);

// Hands upload progress of REQUEST to the host app's networking delegate
// when it has the method; an exception it raises is logged and goes no
// further.
void tellUploadProgress(const pf::Id& request, std::int64_t written, std::int64_t totalWritten,
                        std::int64_t totalExpected);

// The operating system's major version; 0 when it cannot be read.
int operatingSystemMajorVersion();

}  // namespace lwnet
