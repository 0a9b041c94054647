#pragma once

// One run of the extension's program and what earlier runs left. The system
// hands the extension its own copy of each shared file in a new folder of
// its temporary folder and removes it when the process ends in order; a run
// that was killed leaves them there. It also leaves, in the app group's
// container, the names it reserved for its copies and the temporary files
// of the writes it had begun, which no hand-over lists.
//
// Each run holds a shared lock on the temporary folder for as long as it
// serves a share, and keeps a journal there of the names it reserves in the
// group. A run that starts while no other holds the lock is the only one:
// it removes from the group what the journals of earlier runs name that no
// hand-over recorded (each name and the temporary files of its writes),
// then everything in the temporary folder, before it takes its own request.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/Env.h"

namespace handvelle {

// Removes what earlier runs left in TEMPORARY and, of what their journals
// name, in GROUP (when no run is going on; RECORDED are the paths the last
// hand-over listed, which stay), then holds the run's lock on TEMPORARY and
// starts its journal there. Nothing when the folder cannot be locked (the
// run goes on, and removes nothing).
std::optional<pf::FileLock> beginRun(const std::filesystem::path& temporary, const std::filesystem::path& group = {},
                                     const std::vector<std::string>& recorded = {});
// PATH was reserved in the group by this run: its journal names it (nothing
// when no run began).
void recordReserved(const std::filesystem::path& path);
// The run ends in order (what it reserved was handed over or removed): its
// journal goes.
void endRun();

}  // namespace handvelle
