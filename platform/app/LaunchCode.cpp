#include "platform/app/LaunchCode.h"

#include <mutex>
#include <utility>

namespace pf {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, void (*)()>> bodies;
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
  std::lock_guard<std::mutex> lock(r.mutex);
  r.bodies.emplace_back(name ? name : "", body);
}

std::vector<std::string> launchCodeNames() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& entry : r.bodies) names.push_back(entry.first);
  return names;
}

void detail::runLaunchCode() noexcept {
  std::vector<std::pair<std::string, void (*)()>> bodies;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    bodies = r.bodies;
  }
  for (const auto& entry : bodies) entry.second();  // noexcept: an escaping exception ends the process
}

}  // namespace pf
