#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/app/FileMarks.h"

namespace pf::files {

using Clock = std::chrono::system_clock;

enum class FileType { Regular, Directory, SymbolicLink, Other };
// The OS's file-type attribute values ("NSFileTypeRegular", ...).
const char* fileTypeName(FileType type);

struct Attributes {
  FileType type = FileType::Other;
  uint64_t size = 0;
  Clock::time_point creationDate{};
  Clock::time_point modificationDate{};
  uint16_t posixPermissions = 0;
  bool immutable = false;
  std::optional<std::string> protectionClass;  // absent when never set
  bool excludedFromBackup = false;
};

// Attribute changes; only the fields that hold a value are applied.
struct AttributeChanges {
  std::optional<std::string> protectionClass{};
  std::optional<Clock::time_point> creationDate{};
  std::optional<Clock::time_point> modificationDate{};
  std::optional<uint16_t> posixPermissions{};
  std::optional<bool> immutable{};
  std::optional<bool> excludedFromBackup{};
};

// How writeFile writes.
struct WriteOptions {
  bool atomic = false;               // write a temporary file, then rename it over the target
  bool withoutOverwriting = false;   // fail when the target exists
  std::optional<std::string> protectionClass{};  // set on the written file
};

// All operations answer false (or nothing) and fill `error` on failure.
// Changing or removing an immutable item fails with EPERM.

bool itemExists(const std::filesystem::path& path, bool* isDirectory = nullptr);

bool writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, const WriteOptions& options,
               std::error_code& error);
std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& path, std::error_code& error);

// Creates (or replaces) a file with the contents and attributes.
bool createFile(const std::filesystem::path& path, std::span<const uint8_t> contents, const AttributeChanges& attributes,
                std::error_code& error);
bool createDirectory(const std::filesystem::path& path, bool withIntermediates, const AttributeChanges& attributes,
                     std::error_code& error);
// Removes a file or a whole folder.
bool removeItem(const std::filesystem::path& path, std::error_code& error);
// Move and copy fail when the destination exists; marks travel with the items.
bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);
bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);
// Names of the items in a folder, sorted.
std::optional<std::vector<std::string>> contentsOfDirectory(const std::filesystem::path& path, std::error_code& error);

std::optional<Attributes> attributesOfItem(const std::filesystem::path& path, std::error_code& error);
bool setAttributesOfItem(const std::filesystem::path& path, const AttributeChanges& changes, std::error_code& error);

// A path in `directory` that names nothing yet: prefix, then random letters.
std::filesystem::path uniquePath(const std::filesystem::path& directory, const std::string& prefix,
                                 const std::string& suffix = {});

}  // namespace pf::files
