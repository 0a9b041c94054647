#include "platform/foundation/SystemLog.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace pf {
namespace {

std::mutex& logMutex() {
  static std::mutex m;
  return m;
}

std::vector<SystemLogCapture*>& captures() {
  static std::vector<SystemLogCapture*> list;
  return list;
}

void writeAll(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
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
  std::lock_guard lock(logMutex());
  bool write = true;
  for (SystemLogCapture* c : captures()) {
    c->lines_.emplace_back(line);
    if (!c->passThrough_) write = false;
  }
  if (write) writeAll(text);
}

SystemLogCapture::SystemLogCapture(bool passThrough) : passThrough_(passThrough) {
  std::lock_guard lock(logMutex());
  captures().push_back(this);
}

SystemLogCapture::~SystemLogCapture() {
  std::lock_guard lock(logMutex());
  auto& list = captures();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<std::string> SystemLogCapture::lines() const {
  std::lock_guard lock(logMutex());
  return lines_;
}

void SystemLogCapture::clear() {
  std::lock_guard lock(logMutex());
  lines_.clear();
}

std::size_t SystemLogCapture::count(std::string_view text) const {
  std::lock_guard lock(logMutex());
  return std::size_t(std::count_if(lines_.begin(), lines_.end(),
                                   [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace pf
