#pragma once

// The engine of the secure files: byte-stream reads, writes, seeks, stat and
// truncation on the block format, for one descriptor's context and the key
// set the C interface loaded for the call. No state of its own, no lock: one
// context is used by one thread at a time.

#include <sys/stat.h>

#include <cstdint>

#include "base/LWExport.h"
#include "keys/securefile/LWSecureFileTypes.h"

// LENGTH bytes at the position: LENGTH, the bytes that reached the file when
// a later part failed (the header is sealed for them), or -1 when none did.
LW_EXPORT int64_t LWSFWrite(LWSecureFileContext* ctx, const unsigned char* keys, const void* buffer, uint64_t length);
// Up to LENGTH bytes from the position; 0 at or after the end; -1.
LW_EXPORT int64_t LWSFRead(LWSecureFileContext* ctx, const unsigned char* keys, void* buffer, uint64_t length);
LW_EXPORT int64_t LWSFLseek(LWSecureFileContext* ctx, int64_t offset, int whence);
// The descriptor's stat record with the logical size.
LW_EXPORT int LWSFFstat(LWSecureFileContext* ctx, struct stat* record);
LW_EXPORT int LWSFFtruncate(LWSecureFileContext* ctx, const unsigned char* keys, int64_t length);
