#pragma once

// A program's mark on a device while it runs: a lock on a file in the
// device's run folder, held for the program's whole run. The kernel drops
// it when the program ends, however it ends (an exit, a crash, SIGKILL), so
// no mark outlives its holder and none is ever removed or taken over.
// lanternway-device launch holds one for each app it runs, handed on to the
// app's program.
//
// Whoever can write the run folder can put anything at a name there: the
// files of the run folder are opened without following a link at their
// name and without waiting on a pipe, and only a regular file is used.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/device/Device.h"
#include "platform/host/Env.h"

namespace lwtools {

// The file of the run folder at PATH opened for reading, writing and
// locking, never through a link at its name nor waiting on a pipe; with
// MAKE, made (0600) where missing. A link or anything but a regular file
// there is StatusCode::Corruption.
pf::Result<int> openRunFile(const std::filesystem::path& path, bool make);

// The lock at LOCK_FILE (made when missing, opened as openRunFile opens it),
// taken without waiting, through the door of the device's own files: held
// by this program, or with LockScope::AcrossExec also by the program this
// process becomes. None while another process holds it; a failure when it
// cannot be taken (Corruption when something else than a regular file is at
// its name).
pf::Result<std::optional<pf::FileLock>> holdForTheRun(const std::filesystem::path& lockFile, pf::LockScope scope);

// The lock file of the app BUNDLE_IDENTIFIER's run on DEVICE
// ("run/app-<bundle id>.lock").
std::filesystem::path appRunLock(const pf::Device& device, const std::string& bundleIdentifier);

}  // namespace lwtools
