#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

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
// symbolic link is never followed. Each setter answers false and fills `error`
// when the mark cannot be stored.
namespace filemarks {

using Clock = std::chrono::system_clock;

std::optional<std::string> protectionClass(const std::filesystem::path& path);
bool setProtectionClass(const std::filesystem::path& path, const std::string& value, std::error_code& error);

bool excludedFromBackup(const std::filesystem::path& path);
bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded, std::error_code& error);

bool immutable(const std::filesystem::path& path);
bool setImmutable(const std::filesystem::path& path, bool immutable, std::error_code& error);

// The creation date: the one set explicitly, else the file system's birth
// time, else the modification time.
std::optional<Clock::time_point> creationDate(const std::filesystem::path& path);
bool setCreationDate(const std::filesystem::path& path, Clock::time_point date, std::error_code& error);

// Copies every mark of `from` onto `to` (used by copies).
void copyMarks(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace filemarks
}  // namespace pf
