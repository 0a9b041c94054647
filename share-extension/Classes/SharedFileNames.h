#pragma once

// Naming the copies of shared files in the app group's container.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace handvelle {

// The extension of the URL's last path component: the text after its last
// '.', empty when there is none, when it holds NUL or when it is longer than
// 16 characters. Being part of one component it never holds '/', so a name
// made with it stays in the folder it is made in.
std::string pathExtensionOf(const pf::URL& url);

// FORMAT (one of the kinds' "..._%d.%@") with NUMBER and EXTENSION.
std::string sharedFileName(const char* format, std::int64_t number, const std::string& extension);

// Makes a new empty file in FOLDER named from FORMAT and EXTENSION, its
// number the current time in whole seconds or, when later, the number after
// the last one this process took for FOLDER and FORMAT, increased until a
// name is free (an exclusive create succeeds); answers its path, nothing when
// no file could be made (the folder is missing or refuses writing).
std::optional<std::filesystem::path> reserveSharedFile(const std::filesystem::path& folder, const char* format,
                                                       const std::string& extension);

}  // namespace handvelle
