#pragma once

// The administrator's tunnelling policy for the managed apps: requests to
// the intranet ("*.intranet.example", any port) go through the company's
// gateway, which the policy pins by its certificate, with one header line of
// the administrator's. The gateway tells where it listens in a file of
// "name=value" lines (examples/gateway).

#include "GatewayFile.h"
#include "platform/foundation/Bytes.h"

namespace example {

// The tunnelling policy (type 104) through GATEWAY, in the wire format
// written by hand.
pf::Bytes tunnelingPolicy(const GatewayInfo& gateway);

// What the host app should find in the gateway's log: the policy's header line.
inline constexpr const char* kTunnelHeaderName = "X-Example-Department";
inline constexpr const char* kTunnelHeaderValue = "Field Operations";

}  // namespace example
