#pragma once

// One run of the extension's program and the copies of shared files that
// earlier runs left. The system hands the extension its own copy of each
// shared file in a new folder of its temporary folder and removes it when
// the process ends in order; a run that was killed leaves them there.
//
// Each run holds a shared lock on the temporary folder for as long as it
// serves a share; a run that starts while no other holds one removes
// everything in the folder first, before it takes its own request.

#include <filesystem>
#include <optional>

#include "platform/host/Env.h"

namespace handvelle {

// Removes what earlier runs left in TEMPORARY (when no run is going on),
// then holds the run's lock on it. Nothing when the folder cannot be locked
// (the run goes on, and removes nothing).
std::optional<pf::FileLock> beginRun(const std::filesystem::path& temporary);

}  // namespace handvelle
