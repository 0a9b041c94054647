/*
 * Gives each test its own folder, moves raw bytes in and out of files, and runs a Python script
 * whose printed output the test can compare. runPython builds on the other helpers: it writes the
 * script into the current test's folder, then hands that path to the shell.
 */
#include "PythonPeer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace peer {

std::filesystem::path scratchDir() {
  // Needs a running test, since the folder is named after its suite and name.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::path(LW_TEST_SCRATCH_DIR) / info->test_suite_name() / info->name();
  std::filesystem::create_directories(dir);
  return dir;
}

void writeFile(const std::filesystem::path& p, pf::ByteView bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

pf::Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return pf::Bytes::fromString(s);
}

int runPython(const std::string& script, std::string& output) {
  auto path = scratchDir() / "check.py";
  writeFile(path, pf::ByteView(std::string_view(script)));
  std::string cmd = "python3 '" + path.string() + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  char buf[512];
  output.clear();
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  // Zero means the script ended normally with status 0.
  return pclose(pipe);
}

}  // namespace peer
