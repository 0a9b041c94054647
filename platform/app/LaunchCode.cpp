#include "platform/app/LaunchCode.h"

#include <utility>

#include "platform/base/ThreadAnnotations.h"

namespace pf {
namespace {

struct Registry {
  Mutex mutex;
  std::vector<std::pair<std::string, void (*)()>> bodies PF_GUARDED_BY(mutex);
};

// Made on first use: registrations run as static initialisers of libraries
// loaded in any order relative to this file's own.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

}  // namespace

void registerLaunchCode(const char* name, void (*body)()) {
  if (!body) return;
  Registry& r = registry();
  MutexLock lock(r.mutex);
  r.bodies.emplace_back(name ? name : "", body);
}

std::vector<std::string> launchCodeNames() {
  Registry& r = registry();
  MutexLock lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& entry : r.bodies) names.push_back(entry.first);
  return names;
}

void detail::runLaunchCode() noexcept {
  std::vector<std::pair<std::string, void (*)()>> bodies;
  {
    Registry& r = registry();
    MutexLock lock(r.mutex);
    bodies = r.bodies;
  }
  for (const auto& entry : bodies) entry.second();  // noexcept: an escaping exception ends the process
}

}  // namespace pf
