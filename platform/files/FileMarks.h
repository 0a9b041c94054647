#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Status.h"

namespace pf {

// Data-protection classes, as the file attribute values of the OS.
inline constexpr const char* kFileProtectionNone = "NSFileProtectionNone";
inline constexpr const char* kFileProtectionComplete = "NSFileProtectionComplete";
inline constexpr const char* kFileProtectionCompleteUnlessOpen = "NSFileProtectionCompleteUnlessOpen";
inline constexpr const char* kFileProtectionCompleteUntilFirstUserAuthentication =
    "NSFileProtectionCompleteUntilFirstUserAuthentication";

// Whether `value` is one of the four protection classes above.
PF_EXPORT bool isFileProtectionClass(const std::string& value);

// Persistent marks on files and folders, kept in extended attributes so that
// they follow the item through renames and survive process restarts. A
// symbolic link is never followed. Readers answer "no mark" when the mark
// cannot be read; setters answer why a mark could not be stored.
namespace filemarks {

using Clock = std::chrono::system_clock;

PF_EXPORT std::optional<std::string> protectionClass(const std::filesystem::path& path);
PF_EXPORT Status setProtectionClass(const std::filesystem::path& path, const std::string& value);

PF_EXPORT bool excludedFromBackup(const std::filesystem::path& path);
PF_EXPORT Status setExcludedFromBackup(const std::filesystem::path& path, bool excluded);

PF_EXPORT bool immutable(const std::filesystem::path& path);
PF_EXPORT Status setImmutable(const std::filesystem::path& path, bool immutable);
// OK when the item may change (or is absent); EPERM when it is immutable; the
// failure when the mark cannot be read, so that doubt never permits a change.
PF_EXPORT Status checkMutable(const std::filesystem::path& path);

// The creation date: the one set explicitly, else the file system's birth
// time, else the modification time.
PF_EXPORT std::optional<Clock::time_point> creationDate(const std::filesystem::path& path);
PF_EXPORT Status setCreationDate(const std::filesystem::path& path, Clock::time_point date);

// Copies every mark of `from` onto `to` (copies, atomic replacements).
PF_EXPORT Status copyMarks(const std::filesystem::path& from, const std::filesystem::path& to);

// The same on the file open at a descriptor: no name is looked up, so a link
// put at the file's name meanwhile changes nothing.
PF_EXPORT Status setProtectionClass(int fd, const std::string& value);
PF_EXPORT Status setExcludedFromBackup(int fd, bool excluded);
PF_EXPORT Status setImmutable(int fd, bool immutable);
PF_EXPORT Status checkMutable(int fd);
PF_EXPORT Status setCreationDate(int fd, Clock::time_point date);
PF_EXPORT Status copyMarks(const std::filesystem::path& from, int to);

}  // namespace filemarks
}  // namespace pf
