/*
 * Sends log lines to standard error and copies them to the captures alive at that moment. Captures
 * enter a shared list when constructed and leave it when destroyed; systemLog walks that list for
 * each line. One mutex guards the list, the lines stored in each capture and the write itself.
 */
#include "platform/foundation/SystemLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/base/ThreadAnnotations.h"

namespace pf {
namespace {

Mutex& logMutex() {
  static Mutex m;
  return m;
}

std::vector<SystemLogCapture*>& captures() PF_REQUIRES(logMutex()) {
  static std::vector<SystemLogCapture*> list;
  return list;
}

void writeAll(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A write may take only part of the text, so the loop goes on from where it stopped; errors
    // other than EINTR drop the rest.
    ssize_t n = ::write(2, p, left);  // standard error, not a file
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= std::size_t(n);
  }
}

}  // namespace

void systemLog(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  // Held until after the write, so that concurrent lines stay whole and no capture is destroyed
  // during the walk.
  MutexLock lock(logMutex());
  bool write = true;
  for (SystemLogCapture* c : captures()) {
    c->lines_.emplace_back(line);
    if (!c->passThrough_) write = false;
  }
  if (write) writeAll(text);
}

SystemLogCapture::SystemLogCapture(bool passThrough) : passThrough_(passThrough) {
  MutexLock lock(logMutex());
  captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture() {
  MutexLock lock(logMutex());
  auto& list = captures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<std::string> SystemLogCapture::lines() const {
  MutexLock lock(logMutex());
  return lines_;
}

void SystemLogCapture::clear() {
  MutexLock lock(logMutex());
  lines_.clear();
}

std::size_t SystemLogCapture::count(std::string_view text) const {
  MutexLock lock(logMutex());
  // An empty text is found in every line, so it counts them all.
  return std::size_t(std::count_if(lines_.begin(), lines_.end(),
                                   [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace pf
