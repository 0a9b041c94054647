#pragma once

#include <filesystem>

#include "platform/foundation/Status.h"
#include "platform/host/Sandbox.h"

namespace pf {
class AppProcess;
}

namespace pf::sandbox {

// The sandbox of an app process: it reaches its own container and its app
// groups' containers, and reads its own bundle and the OS's domains.
// The app's file calls (platform/files/) ask the door's own check of it,
// sandboxedPath() (platform/host/Sandbox.h).
SandboxProfile profileOf(const AppProcess& app);

}  // namespace pf::sandbox
