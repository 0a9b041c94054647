#pragma once

#include <filesystem>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf::files {

// The path a file call made straight through the door (the SDK's own file
// formats) acts on: PATH confined as the app's own file calls are (see
// FileOps.h), for reading or for changing it; EPERM outside what the sandbox
// reaches. Unchanged without a running app process.
PF_EXPORT Result<std::filesystem::path> confinedPath(const std::filesystem::path& path, bool forWriting);

}  // namespace pf::files
