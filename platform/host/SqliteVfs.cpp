/*
 * Turns SQLite's file calls into calls of unconfinedEnv() and the failures of those into SQLite
 * result codes. envSqliteVfs() fills in and registers the table of vfs functions; vfsOpen() then
 * sets up an EnvFile in SQLite's memory and points it at kFileMethods, through which SQLite
 * reaches the file functions until fileClose() gives up the descriptor and the path. The door is
 * asked for anew in each call, so no EnvFile holds on to one. Randomness, sleep and time go to
 * SQLite's default VFS.
 */
#include "platform/host/SqliteVfs.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>

#include "platform/host/Env.h"
#include "platform/host/Sandbox.h"

namespace pf {
namespace {

constexpr char kName[] = "pf-env";

// SQLite allocates this (szOsFile bytes) and hands it to xOpen unconstructed.
struct EnvFile {
  // Must stay the first member: SQLite sees this struct as a sqlite3_file, and asFile() casts that
  // pointer straight back.
  sqlite3_file base;
  int fd;
  // A pointer, since the memory comes unconstructed: a std::string member would be used without
  // its constructor having run. vfsOpen() allocates it, fileClose() deletes it.
  std::string* path;  // kept for a file removed when closed
  bool deleteOnClose;
};

EnvFile* asFile(sqlite3_file* f) { return reinterpret_cast<EnvFile*>(f); }

// EFBIG, a file grown past its size limit, counts as full too, so that fileWrite() reports
// SQLITE_FULL instead of a general I/O error.
bool diskFull(const Failure& failure) { return failure.systemError == ENOSPC || failure.systemError == EFBIG; }

// The descriptor and the path are released whatever the door answers; the result tells of the
// close alone, not of the removal.
int fileClose(sqlite3_file* f) {
  EnvFile* file = asFile(f);
  Env& env = unconfinedEnv();
  const bool closed = env.close(file->fd).ok();
  if (file->deleteOnClose) (void)env.remove(*file->path);  // best effort, as SQLite expects
  delete file->path;
  file->path = nullptr;
  return closed ? SQLITE_OK : SQLITE_IOERR_CLOSE;
}

int fileRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  EnvFile* file = asFile(f);
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  const auto want = static_cast<std::size_t>(amount);
  // One readAt() may bring less than asked, so the loop goes on from where it stopped until the
  // buffer is full or 0 bytes mark the end of the file. Asked for 4096 bytes where 1000 are left,
  // it gets 1000, then 0, and the remaining 3096 are zeroed below with SQLITE_IOERR_SHORT_READ as
  // the answer.
  while (got < want) {
    auto n = unconfinedEnv().readAt(file->fd, std::span<std::uint8_t>(into + got, want - got),
                                    static_cast<std::uint64_t>(offset) + got);
    if (!n) return SQLITE_IOERR_READ;
    if (*n == 0) break;
    got += *n;
  }
  if (got == want) return SQLITE_OK;
  std::memset(into + got, 0, want - got);  // SQLite expects the rest zeroed
  return SQLITE_IOERR_SHORT_READ;
}

int fileWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  Status written = unconfinedEnv().writeAt(
      asFile(f)->fd, ByteView(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(amount)),
      static_cast<std::uint64_t>(offset));
  if (written) return SQLITE_OK;
  return diskFull(written.error()) ? SQLITE_FULL : SQLITE_IOERR_WRITE;
}

int fileTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return unconfinedEnv().truncate(asFile(f)->fd, static_cast<std::uint64_t>(size)) ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}

// The flags, which tell a normal from a full sync, are ignored: both get the same sync().
int fileSync(sqlite3_file* f, int) { return unconfinedEnv().sync(asFile(f)->fd) ? SQLITE_OK : SQLITE_IOERR_FSYNC; }

int fileSize(sqlite3_file* f, sqlite3_int64* size) {
  auto info = unconfinedEnv().statDescriptor(asFile(f)->fd);
  if (!info) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(info->size);
  return SQLITE_OK;
}

// The caller's lock already excludes every other user of the database.
int fileLock(sqlite3_file*, int) { return SQLITE_OK; }
int fileUnlock(sqlite3_file*, int) { return SQLITE_OK; }
// No reserved lock is ever reported, so SQLite takes a journal left by a crash as one without a
// live writer and can roll it back.
int fileCheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}
// SQLITE_NOTFOUND tells SQLite that the operation is not handled here, and it carries on with its
// own default.
int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int fileSectorSize(sqlite3_file*) { return 4096; }
int fileDeviceCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_POWERSAFE_OVERWRITE; }

// Version 1 of the table ends at fileDeviceCharacteristics; the null entries after it are the
// shared-memory and memory-mapping calls of later versions, so WAL mode has no shared memory to
// work with here.
const sqlite3_io_methods kFileMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  EnvFile* file = asFile(f);
  // SQLite calls xClose after a failed open when pMethods is set. Null until everything below has
  // succeeded, it keeps fileClose() away from a descriptor and a path that were not filled in.
  file->base.pMethods = nullptr;
  if (!name) return SQLITE_CANTOPEN;  // no temporary files
  int mode = (flags & SQLITE_OPEN_READWRITE) ? O_RDWR : O_RDONLY;
  if (flags & SQLITE_OPEN_CREATE) mode |= O_CREAT;
  if (flags & SQLITE_OPEN_EXCLUSIVE) mode |= O_EXCL;
  auto fd = unconfinedEnv().open(name, mode, 0600);
  if (!fd) return SQLITE_CANTOPEN;
  file->fd = *fd;
  file->deleteOnClose = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
  file->path = new (std::nothrow) std::string(name);
  // With pMethods still null no fileClose() follows, so the descriptor just opened has to be
  // closed here.
  if (!file->path) {
    (void)unconfinedEnv().close(*fd);
    return SQLITE_NOMEM;
  }
  file->base.pMethods = &kFileMethods;
  if (outFlags) *outFlags = flags;
  return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncFolder) {
  Env& env = unconfinedEnv();
  Status removed = env.remove(name);
  // A missing file gets its own code, which lets SQLite treat a journal that is already gone as
  // deleted.
  if (!removed) return removed.error().isNotFound() ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  // Deleting the journal is what commits a transaction in SQLite's default mode. Without the
  // folder's sync a power loss could bring the journal back, and the next open would undo the
  // commit.
  if (syncFolder && !env.syncDirectory(std::filesystem::path(name).parent_path())) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

int vfsAccess(sqlite3_vfs*, const char* name, int, int* result) {
  auto info = unconfinedEnv().stat(name);
  // Not found is an answer (0), any other failure an error: a journal that cannot be looked at
  // must not pass for one that does not exist.
  if (!info && !info.error().isNotFound()) return SQLITE_IOERR_ACCESS;
  *result = info ? 1 : 0;
  return SQLITE_OK;
}

// Hands the name on as it is, without making it absolute or resolving links. The terminating zero
// counts: a buffer of 4096 takes names of up to 4095 bytes.
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  const std::size_t length = std::strlen(name);
  if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, name, length + 1);
  return SQLITE_OK;
}

// What is not a file call is the host's default VFS's business.
sqlite3_vfs* hostVfs() { return sqlite3_vfs_find(nullptr); }
int vfsRandomness(sqlite3_vfs*, int n, char* out) { return hostVfs()->xRandomness(hostVfs(), n, out); }
int vfsSleep(sqlite3_vfs*, int microseconds) { return hostVfs()->xSleep(hostVfs(), microseconds); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return hostVfs()->xCurrentTime(hostVfs(), now); }
int vfsGetLastError(sqlite3_vfs*, int, char*) { return 0; }

}  // namespace

const char* envSqliteVfs() {
  static std::once_flag once;
  // Static because SQLite keeps the pointer after registering; zero-initialised, so the entries
  // not set below are null.
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    sqlite3_initialize();
    vfs.iVersion = 1;
    // SQLite allocates this many bytes per file, so it must cover the whole EnvFile, not just its
    // base.
    vfs.szOsFile = sizeof(EnvFile);
    vfs.mxPathname = 4096;
    vfs.zName = kName;
    vfs.xOpen = vfsOpen;
    vfs.xDelete = vfsDelete;
    vfs.xAccess = vfsAccess;
    vfs.xFullPathname = vfsFullPathname;
    vfs.xRandomness = vfsRandomness;
    vfs.xSleep = vfsSleep;
    vfs.xCurrentTime = vfsCurrentTime;
    vfs.xGetLastError = vfsGetLastError;
    // The 0 also keeps hostVfs() working: were this the default VFS, it would find itself there
    // and vfsRandomness() would call itself without end.
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace pf
