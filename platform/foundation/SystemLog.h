#pragma once

// The system log: each line goes to standard error (file descriptor 2) with
// one write, "line\n". Tests can capture the lines instead.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Export.h"

namespace pf {

// Thread-safe; lines from concurrent callers never interleave.
PF_EXPORT void systemLog(std::string_view line);

// While alive, collects every system-log line (from any thread). Lines go to
// standard error as well only when passThrough is true and no capture made
// without it is active. Captures may nest; each sees every line.
class PF_EXPORT SystemLogCapture {
 public:
  explicit SystemLogCapture(bool passThrough = false);
  ~SystemLogCapture();
  SystemLogCapture(const SystemLogCapture&) = delete;
  SystemLogCapture& operator=(const SystemLogCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();
  // Number of lines containing the text.
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }

 private:
  friend void systemLog(std::string_view line);
  bool passThrough_;
  std::vector<std::string> lines_;  // guarded by the log's mutex
};

}  // namespace pf
