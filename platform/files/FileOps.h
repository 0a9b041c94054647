#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/files/FileMarks.h"
#include "platform/foundation/Bytes.h"
#include "platform/foundation/Status.h"

namespace pf::files {

using Clock = std::chrono::system_clock;

enum class FileType { Regular, Directory, SymbolicLink, Other };
// The OS's file-type attribute values ("NSFileTypeRegular", ...).
PF_EXPORT const char* fileTypeName(FileType type);

struct PF_EXPORT Attributes {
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
struct PF_EXPORT AttributeChanges {
  std::optional<std::string> protectionClass{};
  std::optional<Clock::time_point> creationDate{};
  std::optional<Clock::time_point> modificationDate{};
  std::optional<uint16_t> posixPermissions{};
  std::optional<bool> immutable{};
  std::optional<bool> excludedFromBackup{};
};

// How writeFile writes.
struct PF_EXPORT WriteOptions {
  bool atomic = false;                           // write a temporary file, then rename it over the target
  bool withoutOverwriting = false;               // fail when the target exists
  std::optional<std::string> protectionClass{};  // set on the written file
};

// The file calls of the running app, confined to what its sandbox reaches
// (see platform/host/Sandbox.h); each answers why it failed, with the host's errno.
// Changing or removing an immutable item fails with EPERM, also through a
// symbolic link to it. New files are created 0600.

PF_EXPORT bool itemExists(const std::filesystem::path& path, bool* isDirectory = nullptr);

// A write in place goes through a symbolic link at the path: the file it
// points at changes. An atomic write replaces the item at the path (a link
// too) and an exclusive one (withoutOverwriting) fails on any item there, a
// link that points nowhere included.
PF_EXPORT Status writeFile(const std::filesystem::path& path, ByteView bytes, const WriteOptions& options);
PF_EXPORT Result<Bytes> readFile(const std::filesystem::path& path);

// Creates (or replaces) a file with the contents and attributes, the
// attributes set on the new file before it takes the name.
PF_EXPORT Status createFile(const std::filesystem::path& path, ByteView contents, const AttributeChanges& attributes);
PF_EXPORT Status createDirectory(const std::filesystem::path& path, bool withIntermediates,
                                 const AttributeChanges& attributes);
// Removes a file, a link or a whole folder.
PF_EXPORT Status removeItem(const std::filesystem::path& path);
// Move and copy fail when the destination exists; marks travel with the items.
PF_EXPORT Status moveItem(const std::filesystem::path& from, const std::filesystem::path& to);
PF_EXPORT Status copyItem(const std::filesystem::path& from, const std::filesystem::path& to);
// Names of the items in a folder, sorted.
PF_EXPORT Result<std::vector<std::string>> contentsOfDirectory(const std::filesystem::path& path);

PF_EXPORT Result<Attributes> attributesOfItem(const std::filesystem::path& path);
PF_EXPORT Status setAttributesOfItem(const std::filesystem::path& path, const AttributeChanges& changes);
// The same on the file open at FD: no name is looked up, so a link put at the
// file's name after it was opened leads none of the changes elsewhere.
PF_EXPORT Status setAttributesOfOpenFile(int fd, const AttributeChanges& changes);

// A path in `directory` that names nothing yet: prefix, then random letters
// (kUniqueLetters of them).
inline constexpr std::size_t kUniqueLetters = 12;
PF_EXPORT std::filesystem::path uniquePath(const std::filesystem::path& directory, const std::string& prefix,
                                           const std::string& suffix = {});

// The most bytes a file name holds.
inline constexpr std::size_t kLongestFileName = 255;
// NAME, cut where needed (never inside a UTF-8 character) so that ROOM more
// bytes after it still make a file name: a name made of another one and a
// suffix always fits in its folder.
PF_EXPORT std::string nameLeavingRoom(const std::string& name, std::size_t room);

}  // namespace pf::files
