#pragma once

#include <filesystem>

#include "platform/foundation/Status.h"
#include "platform/host/Sandbox.h"

namespace pf {
class AppProcess;
}

namespace pf::sandbox {

// What a file call does with the item: reads it, or changes it.
using Access = SandboxAccess;

// The sandbox of an app process: it reaches its own container and its app
// groups' containers, and reads its own bundle and the OS's domains.
SandboxProfile profileOf(const AppProcess& app);

// The path a file call of the running app may act on, or the OS sandbox's
// refusal (EPERM, "Operation not permitted"): the door's own check
// (sandboxedPath(), see platform/host/Sandbox.h), for a call that wants the
// resolved path before it goes through the door. Without a running app
// process every path is answered unchanged.
Result<std::filesystem::path> confine(const std::filesystem::path& path, Access access, bool followsLink = true);

}  // namespace pf::sandbox
