#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/Status.h"

namespace pf {

// Data-protection classes, as the file attribute values of the OS.
inline constexpr const char* kFileProtectionNone = "NSFileProtectionNone";
inline constexpr const char* kFileProtectionComplete = "NSFileProtectionComplete";
inline constexpr const char* kFileProtectionCompleteUnlessOpen = "NSFileProtectionCompleteUnlessOpen";
inline constexpr const char* kFileProtectionCompleteUntilFirstUserAuthentication =
    "NSFileProtectionCompleteUntilFirstUserAuthentication";

// Whether `value` is one of the four protection classes above.
bool isFileProtectionClass(const std::string& value);

// Persistent marks on files and folders, kept in extended attributes so that
// they follow the item through renames and survive process restarts. A
// symbolic link is never followed. Readers answer "no mark" when the mark
// cannot be read; setters answer why a mark could not be stored.
namespace filemarks {

using Clock = std::chrono::system_clock;

std::optional<std::string> protectionClass(const std::filesystem::path& path);
Status setProtectionClass(const std::filesystem::path& path, const std::string& value);

bool excludedFromBackup(const std::filesystem::path& path);
Status setExcludedFromBackup(const std::filesystem::path& path, bool excluded);

bool immutable(const std::filesystem::path& path);
Status setImmutable(const std::filesystem::path& path, bool immutable);
// OK when the item may change (or is absent); EPERM when it is immutable; the
// failure when the mark cannot be read, so that doubt never permits a change.
Status checkMutable(const std::filesystem::path& path);

// The creation date: the one set explicitly, else the file system's birth
// time, else the modification time.
std::optional<Clock::time_point> creationDate(const std::filesystem::path& path);
Status setCreationDate(const std::filesystem::path& path, Clock::time_point date);

// Copies every mark of `from` onto `to` (copies, atomic replacements).
Status copyMarks(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace filemarks
}  // namespace pf
