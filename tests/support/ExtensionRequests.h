#pragma once

// Inside an extension's own app process: serving the request a host began
// for it.

#include <string>

#include "platform/runtime/Object.h"

namespace lwtest {

// Serves the request waiting on the device for this extension with a view
// controller of the principal class, once the host's request has arrived
// (bounded as waitUntil); answers that controller, or nil when none came.
pf::Id serveExtensionRequestOnceItWaits(const std::string& principalClassName);

}  // namespace lwtest
