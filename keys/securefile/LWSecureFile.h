#pragma once

// The secure-file C interface: POSIX-shaped calls over files in the block
// format. A descriptor is a real platform descriptor on the physical file;
// beside it a context record (position, logical size, last error) and the
// key source it was opened with. Failures answer -1 with errno set and leave
// a last-error code that LWSecureFileLastError reports.
//
// Threads: the context list has one process-wide read-write lock; one
// descriptor is used by one thread at a time, different descriptors anywhere.

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

#include "base/LWExport.h"
#include "keys/securefile/LWSecureFileTypes.h"
#include "platform/runtime/Object.h"

// Keystore dictionary keys: three 32-byte data values.
inline constexpr const char* kLWSFKeystoreHMACKey = "hmacKey";
inline constexpr const char* kLWSFKeystoreGCMKey = "gcmKey";
inline constexpr const char* kLWSFKeystoreCBCKey = "cbcKey";

extern "C" {
// Opens with the app keys; the mode (variadic, as open(2)) is read with O_CREAT.
LW_EXPORT int LWSecureFileOpen(const char* path, int flags, ...);
// With the keys of an encryption group (null: the app keys).
LW_EXPORT int LWSharedSecureFileOpen(const char* path, const char* groupId, int flags, ...);

LW_EXPORT int LWSecureFileClose(int fd);
LW_EXPORT ssize_t LWSecureFileWrite(int fd, const void* buffer, size_t length);
LW_EXPORT ssize_t LWSecureFileWritev(int fd, const struct iovec* vector, int count);
LW_EXPORT ssize_t LWSecureFilePwrite(int fd, const void* buffer, size_t length, off_t offset);
LW_EXPORT ssize_t LWSecureFileRead(int fd, void* buffer, size_t length);
LW_EXPORT ssize_t LWSecureFileReadv(int fd, const struct iovec* vector, int count);
LW_EXPORT ssize_t LWSecureFilePread(int fd, void* buffer, size_t length, off_t offset);
LW_EXPORT off_t LWSecureFileLseek(int fd, off_t offset, int whence);
LW_EXPORT int LWSecureFstat(int fd, struct stat* record);
LW_EXPORT int LWSecureFtruncate(int fd, off_t length);
LW_EXPORT int LWSecureFileLastError(int fd);

LW_EXPORT int LWSecureLstat(const char* path, struct stat* record);
LW_EXPORT int LWSecureTruncate(const char* path, off_t length);
// Renames a file of the app keys and binds it to its new name; a file whose
// rebinding fails is renamed back.
LW_EXPORT int LWSecureFileRename(const char* from, const char* to);
// The same for a file of an encryption group (null: the app keys).
LW_EXPORT int LWSharedSecureFileRename(const char* from, const char* to, const char* groupId);
LW_EXPORT int LWSecureFileSetCryptoDriver(const LWSecureFileCryptoDriver* driver);

// The context list.
LW_EXPORT LWSecureFileContext* LWSecurefileOpenCtxt(int fd);
LW_EXPORT LWSecureFileContext* LWSecurefileLookupCtxt(int fd);
LW_EXPORT int LWSecureFileCloseCtxt(int fd);
// The group-id map.
LW_EXPORT int LWSFKeyChainSetIndex(int fd, const char* groupId);
LW_EXPORT int LWSFKeyChainUnSetIndex(int fd);
// The keystore map.
LW_EXPORT int LWSKeychainUnset(int fd);
LW_EXPORT int LWSFGetKeychain(unsigned char* keys, int fd);
// Loads the descriptor's key set into 96 bytes; 0 or -1. Keys derived from
// the key master are derived once (at the open) and held for the descriptor
// until it closes or the key master locks; after that they are derived again,
// which fails while it stays locked.
LW_EXPORT int LWSFKeyChainLoad(const LWSecureFileCryptoDriver* driver, unsigned char* keys, int fd);
}

// Wipes every held key set (the key master locks).
LW_EXPORT void LWSFWipeHeldKeys();

// Opens with the keys of a keystore dictionary.
LW_EXPORT int LWFileOpenWithKeystore(const char* path, const pf::Id& keystore, int flags, ...);
LW_EXPORT int LWSecureFileOpenInternal(const char* groupId, const pf::Id& keystore, const char* path, int flags,
                                       mode_t mode);
LW_EXPORT int LWSecureFileRenameWithKeystore(const char* from, const char* to, const pf::Id& keystore);
// The descriptor's group id (empty when none) and keystore (null when none).
LW_EXPORT std::string LWSFKeyChainGetIndex(int fd);
LW_EXPORT int LWSFSetKeychain(int fd, const pf::Id& keystore);
LW_EXPORT pf::Id LWSFGetKeychainDictionary(int fd);
// The key set of the file as the open would load it, as a keystore
// dictionary of three sensitive buffers; null when the open or the load fails.
LW_EXPORT pf::Id LWSecureFileGetKeys(const char* path, const char* groupId, int flags);
LW_EXPORT pf::Id LWSFGetKeys(const LWSecureFileCryptoDriver* driver, int fd);
