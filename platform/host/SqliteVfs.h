#pragma once

// SQLite's file calls through the door: a VFS whose files are opened, read,
// written, truncated, synced and removed by the unconfined door (its one
// user, the keychain, is the device's service, not the app's), so that a
// fault-injecting Env sees (and can fail or crash) every step of a
// transaction, journal included.
//
// Locks are the caller's: a database opened on this VFS is only ever used
// under a cross-process lock the caller holds through the door (Env::lock),
// so SQLite's own lock levels are granted at once here. Temporary files are
// not offered: open such databases with temp_store=MEMORY.
//
//   sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, pf::envSqliteVfs());

#include "platform/base/Export.h"

namespace pf {

// Registers the VFS once (not as the default) and answers its name.
PF_EXPORT const char* envSqliteVfs();

}  // namespace pf
