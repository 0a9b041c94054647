#include "share-extension/Classes/ShareState.h"

#include <mutex>

#include "platform/base/ThreadAnnotations.h"

namespace handvelle {
namespace {

struct State {
  pf::Mutex lock;
  std::vector<std::string> arrSites PF_GUARDED_BY(lock);
  std::int32_t counter PF_GUARDED_BY(lock) = 0;
};

std::atomic<std::size_t> gLoadsInFlight{0};

State& state() {
  static auto* s = new State();
  return *s;
}

}  // namespace

void beginShare() {
  State& s = state();
  pf::MutexLock hold(s.lock);
  s.arrSites.clear();
  s.counter = 0;
}

std::optional<std::vector<std::string>> attachmentHandled(const std::optional<std::string>& path,
                                                          std::size_t attachmentCount) {
  State& s = state();
  pf::MutexLock hold(s.lock);
  if (path) s.arrSites.push_back(*path);
  bool last = attachmentCount > 0 && static_cast<std::int64_t>(attachmentCount) - 1 == s.counter;
  s.counter++;
  if (!last) return std::nullopt;
  return s.arrSites;
}

LoadInFlight::LoadInFlight() { gLoadsInFlight.fetch_add(1); }

LoadInFlight::~LoadInFlight() { finish(); }

void LoadInFlight::finish() {
  if (!finished_.exchange(true)) gLoadsInFlight.fetch_sub(1);
}

std::size_t loadsInFlight() { return gLoadsInFlight.load(); }

}  // namespace handvelle
