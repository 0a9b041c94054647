#pragma once

// Header-only on purpose: LW_TESTVECTORS_DIR and LW_SOURCE_DIR are compile
// definitions of each test executable, not of the support library.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lwtest {

// Folder of the shared test vectors: LW_TESTVECTORS_DIR from the environment
// when set, else the compiled-in LW_TESTVECTORS_DIR when it exists, else the
// first "shared/testvectors" found beside the source tree or one of its
// parents (a worktree sits deeper than the main checkout).
inline std::string testVectorsDir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("LW_TESTVECTORS_DIR"); env != nullptr && *env != '\0') return env;
  std::error_code error;
#ifdef LW_TESTVECTORS_DIR
  if (fs::is_directory(LW_TESTVECTORS_DIR, error)) return LW_TESTVECTORS_DIR;
#endif
#ifdef LW_SOURCE_DIR
  for (fs::path dir = fs::path(LW_SOURCE_DIR).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const fs::path candidate = dir / "shared" / "testvectors";
    if (fs::is_directory(candidate, error)) return candidate.string();
    if (dir == dir.root_path()) break;
  }
#endif
  return "shared/testvectors";
}

}  // namespace lwtest
