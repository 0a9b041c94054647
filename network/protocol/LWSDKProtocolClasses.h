#pragma once

// The SDK's four URL-protocol classes, in the order in which the loading
// system asks them: the external-stack bridge, the certificate protocol,
// the tunnel protocol and the Client TLS protocol. Sessions carry them in
// this order; the engine registers them in the reverse order.

#include <array>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Class.h"

inline constexpr std::array<const char*, 4> kLWSDKProtocolClassNames{"LWChromiumURLProtocol", "LWCertURLProtocol",
                                                                     "LWTunnelingURLProtocol", "LWClientTLSProtocol"};

// The four classes, in that order (a class that cannot be found is left out).
LW_EXPORT std::vector<pf::Class*> lwSDKProtocolClasses();
