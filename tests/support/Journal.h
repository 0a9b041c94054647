#pragma once

// What doubles and test delegates were asked, in order, from any thread.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace lwtest {

class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  std::size_t count(const std::string& entry) const;
  // Position of the first entry, or -1.
  long indexOf(const std::string& entry) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace lwtest
