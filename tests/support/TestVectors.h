#pragma once

// Header-only on purpose: LW_SOURCE_DIR is a compile definition of each test
// executable, not of the support library.
//
// Everything a test reads lies in the repository, so a fresh clone passes on
// its own.

#include <filesystem>
#include <string>
#include <string_view>

#ifndef LW_SOURCE_DIR
#error "LW_SOURCE_DIR names the repository root; lw_add_gtest defines it"
#endif

namespace lwtest {

// A path below the repository root.
inline std::filesystem::path sourcePath(std::string_view relative) {
  return std::filesystem::path(LW_SOURCE_DIR) / relative;
}

// Folder of the test vectors kept in the repository (tests/data).
inline std::string testVectorsDir() { return sourcePath("tests/data").string(); }

}  // namespace lwtest
