#pragma once

// Whole-file reads and writes of secure files, the core of the Foundation
// categories. An atomic write puts the new content in a temporary file of the
// same folder that is bound to the final name from its first byte, syncs it
// and renames it over the target: a crash at any point leaves the old file
// or the new one, both readable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Object.h"

// Which keys protect the file: a keystore, else a group id, else the app keys.
struct LW_EXPORT LWSecureFileKeySource {
  const char* groupId = nullptr;
  pf::Id keystore = nullptr;
};

enum LWSecureFileWriteOption : unsigned {
  LWSecureFileWriteAtomic = 1,
  // Refuses an existing target (EEXIST), as the OS's option does.
  LWSecureFileWriteWithoutOverwriting = 2,
};

// Runs on the complete file (the temporary one of an atomic write) before it
// takes the final name; false fails the write.
using LWSecureFileFinish = std::function<bool(const std::string& writtenPath)>;

// 0, or -1 with errno (0 when FINISH failed). A write that is not atomic
// writes a file at the name in place (a failure leaves it as changed so far)
// and a new file under a private name that takes the final name once whole;
// a failed write removes only its own temporary file, never the final name,
// which another call may hold.
LW_EXPORT int LWSecureFileWriteContents(const char* path, const LWSecureFileKeySource& keys, pf::ByteView bytes,
                                        unsigned options, unsigned mode = 0600,
                                        const LWSecureFileFinish& finish = nullptr);
// The whole logical content; nullopt with errno set.
LW_EXPORT std::optional<pf::Bytes> LWSecureFileReadContents(const char* path, const LWSecureFileKeySource& keys);
