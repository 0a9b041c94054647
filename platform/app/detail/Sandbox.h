#pragma once

#include <filesystem>

#include "platform/foundation/Status.h"

namespace pf::sandbox {

// What a file call does with the item: reads it, or changes it.
enum class Access { Read, Write };

// The path a file call of the running app may act on, or the OS sandbox's
// refusal (EPERM, "Operation not permitted"). An app reaches its own
// container and its app groups' containers, and reads its own bundle.
//
// The path is made absolute and normalised lexically, and its existing part
// is resolved through symbolic links before it is checked; the call then acts
// on the answer (the resolved folder plus the last component), so a ".." or a
// link cannot lead it elsewhere. With `followsLink` the item's own link, if
// it is one, must also point inside. Without a running app process every path
// is answered unchanged.
Result<std::filesystem::path> confine(const std::filesystem::path& path, Access access, bool followsLink = true);

}  // namespace pf::sandbox
