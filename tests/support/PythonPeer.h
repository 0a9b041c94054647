#pragma once

// Python 3 as an independent peer (plistlib, fcntl, os.getxattr): runs a
// script with arguments (sys.argv[1:]) and answers what it printed.

#include <string>
#include <vector>

namespace lwtest {

struct PythonRun {
  int status = -1;     // the exit status; 0 on success
  std::string output;  // standard output and error
};

PythonRun runPython(const std::string& script, const std::vector<std::string>& arguments = {});

}  // namespace lwtest
