#pragma once

// The files the client app is given to read (the policy file, the gateway's
// file), read whole through the platform's door. Only a regular file of at
// most a bound is read: a folder, a device, a pipe or a file without end
// answers a reason instead of ending the client app.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace example {

// What the client app reads of a file it is given, at most.
inline constexpr std::size_t kMaxReadFileBytes = std::size_t{1} << 20;

// The text of the regular file at PATH; none, with the reason in ERROR ("a
// folder, not a file", "not a regular file", "larger than 1 MiB", "cannot
// read the file: <the host's failure>"), and in MISSING whether nothing is
// at PATH.
std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::string* error,
                                           bool* missing = nullptr);

}  // namespace example
