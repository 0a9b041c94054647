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

// The item a file call made straight through the door opens: PATH as
// confinedPath() answers it, except in one of the app's group containers,
// where any member of the group may put a link to a file of the app's own
// container. There a link at the item's name is not followed (nor one on
// its folder part, which the sandbox refuses): the answer is the name itself
// with `inGroup` set, and the caller opens it with O_NOFOLLOW, so that a link
// there fails the open (ELOOP), and replaces or removes the name itself.
struct PF_EXPORT ConfinedFile {
  std::filesystem::path path;
  bool inGroup = false;
};
PF_EXPORT Result<ConfinedFile> confinedFile(const std::filesystem::path& path, bool forWriting);

}  // namespace pf::files
