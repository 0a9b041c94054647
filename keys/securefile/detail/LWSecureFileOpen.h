#pragma once

// The common open behind the C interface's open calls, with the one option
// the whole-file writes need: a name to bind a fresh file to other than its
// own (the final name of an atomic write's temporary file).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "keys/securefile/LWSecureFileTypes.h"
#include "platform/host/Env.h"
#include "platform/runtime/Object.h"

namespace lwsf {

struct OpenRequest {
  const char* path = nullptr;
  const char* groupId = nullptr;
  pf::Id keystore;
  int flags = 0;
  mode_t mode = 0;
  std::optional<std::string> bindName;
  // Set to whether this open made the file, whether or not it then fails.
  bool* made = nullptr;
};

int openSecureFile(const OpenRequest& request);

// The key set an open of GROUP_ID or KEYSTORE (neither: the app keys) works
// with, loaded before anything is opened; 0 or -1.
int loadKeys(const LWSecureFileCryptoDriver* driver, unsigned char* keys, const char* groupId, const pf::Id& keystore);
// How many times the key master's lock has wiped the held keys so far.
std::uint64_t keyWipes();
// Holds KEYS, derived by DRIVER after WIPES wipes, for the descriptor FD
// while no wipe came in between and the key master is unlocked.
void holdKeys(int fd, const LWSecureFileCryptoDriver* driver, const unsigned char* keys, std::uint64_t wipes);

// The cross-process lock of the file open at FD: flock on a descriptor of its
// own (opened again through /proc), so several descriptors of one file in one
// process exclude each other as processes do. A file this process may only
// read (the lock's descriptor cannot be opened for writing) has no lock: it
// answers nullopt with no failure, and such a file is only read here.
pf::Result<std::optional<pf::FileLock>> lockOpenFile(int fd, pf::LockMode mode);

// Whether PATH itself (a link at it not followed) is the file open at FD.
bool namesOpenFile(const std::string& path, int fd);

// An atomic write replaces, and a rename moves, the file at a name only
// under that file's lock and while the name still leads to it: the write
// replaces the
// file at TO holding that file's lock (waiting for a rename of it to end),
// and a rename moves its source only while the source's name still leads to
// the file it locked, so neither carries away a file the other has just put
// at the name. Renames FROM over TO on those terms; a name that leads to no
// regular file this process can open is replaced as it is.
pf::Status replaceHoldingLock(const std::string& from, const std::string& to);
// Gives the file open at FD (FROM's) the name TO only while nothing is there
// (EEXIST when a file is), then drops FROM: a file put at TO meanwhile is
// never replaced, and TO goes again when FROM cannot be dropped.
pf::Status takeEmptyName(int fd, const std::string& from, const std::string& to);

// Takes the file's cross-process lock into HELD and reads the logical size
// sealed in the header into the context: descriptors of one file, in one
// process or several, see one size. An append descriptor moves to that end.
// An empty physical file (a read-only open whose fresh header could not be
// written) keeps the context's size. 0, or -1 with the context's codes.
int takeUpSealedState(LWSecureFileContext* ctx, const unsigned char* keys, pf::LockMode mode, pf::FileLock& held);

// The path as the file system gets it (NFD, UTF-8); nullopt when not UTF-8.
std::optional<std::string> fileSystemPath(const char* path);
// Confines PATH in place to what the running app's sandbox reaches, for
// reading or for changing it; 0, or the errno of the refusal (EPERM). In one
// of the app's group containers PATH stays the name itself, a link there not
// followed (IN_GROUP set): the file is opened with O_NOFOLLOW, and a rename
// or removal acts on the name.
int confineToSandbox(std::string& path, bool forWriting, bool* inGroup = nullptr);

// The regular file at PATH, confined in place as above, opened for FLAGS
// (O_TRUNC left to the caller, O_RDWR for any write): a folder or a device
// is refused before it is opened, and a link at a name in a group's
// container fails (ELOOP). CREATED tells whether this open made the file.
// The descriptor, or -1 with errno.
int openConfinedFile(std::string& path, int flags, mode_t mode, bool& created);

}  // namespace lwsf
