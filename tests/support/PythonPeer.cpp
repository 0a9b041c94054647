/*
 * Runs a Python script through the shell: runPython writes it to a temporary directory, builds a
 * quoted command line, reads the output until the pipe ends and removes the directory. A failed
 * run then goes through nameMissingPackage, which adds an installation hint when the output or
 * status shows what is missing.
 */
#include "tests/support/PythonPeer.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "tests/support/AppProcessRunner.h"

namespace lwtest {
namespace {

// Within single quotes only the quote itself is special to the shell, so it is closed, escaped and
// reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A peer that is not installed fails the test with the Debian package to
// install named (scripts/install-deps.sh installs them all).
void nameMissingPackage(PythonRun& run) {
  static constexpr std::string_view kNoModule = "No module named '";
  if (const std::size_t at = run.output.find(kNoModule); at != std::string::npos) {
    const std::size_t from = at + kNoModule.size();
    std::string module = run.output.substr(from, run.output.find('\'', from) - from);
    // Cuts a submodule down to its top-level package: a.b becomes a.
    module = module.substr(0, module.find('.'));
    run.output += "\n(the Python module \"" + module + "\" is missing: install the Debian package python3-" + module +
                  ", as scripts/install-deps.sh does)\n";
  } else if (run.status == 127) {
    run.output += "\n(python3 is missing: install the Debian package python3, as scripts/install-deps.sh does)\n";
  }
}

}  // namespace

PythonRun runPython(const std::string& script, const std::vector<std::string>& arguments) {
  namespace fs = std::filesystem;
  fs::path dir = makeTempDirectory("lw-python");
  fs::path file = dir / "peer.py";
  std::ofstream(file) << script;
  std::string command = "python3 ";
  command += quoted(file.string());
  for (const auto& argument : arguments) {
    command += ' ';
    command += quoted(argument);
  }
  // Python reports import errors on standard error, and nameMissingPackage looks for them in the
  // output.
  command += " 2>&1";
  PythonRun run;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
    int status = ::pclose(pipe);
    // -1 when the shell did not exit normally, as after a signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::remove_all(dir);
  if (run.status != 0) nameMissingPackage(run);
  return run;
}

}  // namespace lwtest
