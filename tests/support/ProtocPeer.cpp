#include "tests/support/ProtocPeer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#ifndef LW_PROTOC
#define LW_PROTOC "protoc"
#endif

namespace lwtest {

std::string protocDecodeRaw(pf::ByteView bytes) {
  namespace fs = std::filesystem;
  // A file of its own (not the test runner's temporary folders), so that
  // the example's client app can use the reference client without gtest.
  std::string name = (fs::temp_directory_path() / "lw-protoc-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "<failed>";
  ::close(fd);
  const fs::path input = name;
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const std::string command = std::string(LW_PROTOC) + " --decode_raw < '" + input.string() + "' 2>/dev/null";
  std::string output;
  int status = -1;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    status = ::pclose(pipe);
  }
  fs::remove(input);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return "<failed: protoc is missing; install the Debian package protobuf-compiler, as scripts/install-deps.sh does>";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "<failed>";
}

}  // namespace lwtest
