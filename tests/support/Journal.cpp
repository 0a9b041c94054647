/*
 * Keeps an ordered list of entries behind one mutex. Each method locks for its own call only, so
 * two calls in a row may see different lists.
 */
#include "tests/support/Journal.h"

#include <algorithm>

namespace lwtest {

void Journal::add(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
}

// Returns a copy, so the caller can walk it without the lock while other threads add entries.
std::vector<std::string> Journal::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::size_t Journal::count(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

long Journal::indexOf(const std::string& entry) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  return it == entries_.end() ? -1 : static_cast<long>(it - entries_.begin());
}

void Journal::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace lwtest
