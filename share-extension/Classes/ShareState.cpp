#include "share-extension/Classes/ShareState.h"

#include <mutex>

namespace handvelle {
namespace {

struct State {
  std::mutex lock;
  std::vector<std::string> arrSites;
  std::int32_t counter = 0;
};

State& state() {
  static auto* s = new State();
  return *s;
}

}  // namespace

void beginShare() {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.arrSites.clear();
  s.counter = 0;
}

std::optional<std::vector<std::string>> attachmentHandled(const std::optional<std::string>& path,
                                                          std::size_t attachmentCount) {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (path) s.arrSites.push_back(*path);
  bool last = attachmentCount > 0 && static_cast<std::int64_t>(attachmentCount) - 1 == s.counter;
  s.counter++;
  if (!last) return std::nullopt;
  return s.arrSites;
}

}  // namespace handvelle
