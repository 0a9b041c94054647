#include "tests/support/PythonPeer.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/AppProcessRunner.h"

namespace lwtest {
namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

PythonRun runPython(const std::string& script, const std::vector<std::string>& arguments) {
  namespace fs = std::filesystem;
  fs::path dir = makeTempDirectory("lw-python");
  fs::path file = dir / "peer.py";
  std::ofstream(file) << script;
  std::string command = "python3 " + quoted(file.string());
  for (const auto& argument : arguments) command += " " + quoted(argument);
  command += " 2>&1";
  PythonRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::remove_all(dir);
  return run;
}

}  // namespace lwtest
