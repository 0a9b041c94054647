#pragma once

// Python (plistlib, urllib.parse) as an independent peer of the foundation
// tests, with a scratch folder per test.

#include <filesystem>
#include <string>

#include "platform/foundation/Bytes.h"

namespace peer {

// One folder per test: CTest runs the tests of a file in parallel.
std::filesystem::path scratchDir();

void writeFile(const std::filesystem::path& p, pf::ByteView bytes);
pf::Bytes readFile(const std::filesystem::path& p);

// Runs a Python script; answers its exit status and output.
int runPython(const std::string& script, std::string& output);

}  // namespace peer
