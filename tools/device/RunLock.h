#pragma once

// A program's mark on a device while it runs: a lock on a file in the
// device's run folder, held for the program's whole run. The kernel drops
// it when the program ends, however it ends (an exit, a crash, SIGKILL), so
// no mark outlives its holder and none is ever removed or taken over.
// lanternway-device launch holds one for each app it runs, handed on to the
// app's program.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/device/Device.h"
#include "platform/host/Env.h"

namespace lwtools {

// The lock at LOCK_FILE (made when missing), taken without waiting, through
// the door of the device's own files: held by this program, or with
// LockScope::AcrossExec also by the program this process becomes. None
// while another process holds it; a failure when it cannot be taken.
pf::Result<std::optional<pf::FileLock>> holdForTheRun(const std::filesystem::path& lockFile, pf::LockScope scope);

// The lock file of the app BUNDLE_IDENTIFIER's run on DEVICE
// ("run/app-<bundle id>.lock").
std::filesystem::path appRunLock(const pf::Device& device, const std::string& bundleIdentifier);

}  // namespace lwtools
