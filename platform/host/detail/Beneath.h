#pragma once

// Lookups that stay beneath a folder the caller holds open, so that a folder
// swapped for a symbolic link on the way makes the lookup fail instead of
// leading elsewhere.

#include <filesystem>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf {

// A descriptor (O_PATH, close-on-exec) of the folder at `relative` below the
// folder `base` holds. No symbolic link is followed (ELOOP where one stands),
// the lookup never leaves that folder ("..", an absolute path: EXDEV) and a
// component that is no folder answers ENOTDIR. openat2(2) where the kernel
// has it, else openFolderBeneathByWalk().
PF_EXPORT Result<int> openFolderBeneath(int base, const std::filesystem::path& relative);

// The same, one openat(2) with O_NOFOLLOW per component: what a kernel
// without openat2 gets.
PF_EXPORT Result<int> openFolderBeneathByWalk(int base, const std::filesystem::path& relative);

}  // namespace pf
