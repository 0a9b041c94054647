#pragma once

// Unicode normal forms over ICU, for text the OS's strings would hold.
//
// File names reach the disk in decomposed form (NFD), as the OS's file
// system representation of a path gives them, so that a name typed
// precomposed and one typed decomposed name the same file.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Export.h"
#include "platform/text/Range.h"

namespace pf {

// Canonical decomposition (NFD) and composition (NFC) of UTF-8 text; nullopt
// for text that is not UTF-8.
PF_EXPORT std::optional<std::string> decomposedStringWithCanonicalMapping(std::string_view utf8);
PF_EXPORT std::optional<std::string> precomposedStringWithCanonicalMapping(std::string_view utf8);

// The bytes a path reaches the file system with: its NFD form; nullopt for a
// path that is not UTF-8 (the OS answers NULL and the caller fails).
PF_EXPORT std::optional<std::string> fileSystemRepresentation(std::string_view path);

// The length of UTF-8 text in UTF-16 code units (the OS's string length).
PF_EXPORT UInteger utf16Length(std::string_view utf8);

}  // namespace pf
