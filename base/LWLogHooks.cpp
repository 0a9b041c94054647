/*
 * Keeps three lists of callbacks, for level changes, written lines and the file switch, and calls
 * them in the order they were added. Adding and removing build a new list and swap it in under one
 * mutex. A notification takes the current list under that mutex, then calls the hooks unlocked, so
 * a hook may itself add or remove hooks; the change shows from the next notification on.
 */
#include "base/LWLogHooks.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/ThreadAnnotations.h"

namespace {

template <typename F>
struct Entry {
  LWLogHooks::Token token;
  F callback;
};

// Lists are replaced as a whole under the mutex and read through a snapshot,
// so a hook runs without the lock held.
struct Registry {
  pf::Mutex mutex;
  // One counter serves all three lists, so a token names one entry across them.
  LWLogHooks::Token next PF_GUARDED_BY(mutex) = 1;
  std::shared_ptr<const std::vector<Entry<LWLogHooks::LevelObserver>>> observers =
      std::make_shared<std::vector<Entry<LWLogHooks::LevelObserver>>>();
  std::shared_ptr<const std::vector<Entry<LWLogHooks::LineSink>>> sinks =
      std::make_shared<std::vector<Entry<LWLogHooks::LineSink>>>();
  std::shared_ptr<const std::vector<Entry<LWLogHooks::FileSwitch>>> fileSwitches =
      std::make_shared<std::vector<Entry<LWLogHooks::FileSwitch>>>();
};

Registry& registry() {
  static Registry* r = new Registry();  // lives to the end: lines may be logged during exit
  return *r;
}

// LIST must be a member of the registry: its mutex is the one taken here. The list is copied
// inside the lock, since otherwise two additions at once could lose one.
template <typename F>
LWLogHooks::Token addTo(std::shared_ptr<const std::vector<Entry<F>>>& list, F callback) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  auto copy = std::make_shared<std::vector<Entry<F>>>(*list);
  LWLogHooks::Token token = r.next++;
  copy->push_back({token, std::move(callback)});
  list = std::move(copy);
  return token;
}

// The caller holds the mutex. An unknown token leaves the entries as they were.
template <typename F>
void removeFrom(std::shared_ptr<const std::vector<Entry<F>>>& list, LWLogHooks::Token token) {
  auto copy = std::make_shared<std::vector<Entry<F>>>();
  for (const auto& entry : *list)
    if (entry.token != token) copy->push_back(entry);
  list = std::move(copy);
}

// The returned pointer keeps the old list alive even if it is replaced during the calls.
template <typename F>
std::shared_ptr<const std::vector<Entry<F>>> snapshot(const std::shared_ptr<const std::vector<Entry<F>>>& list) {
  pf::MutexLock lock(registry().mutex);
  return list;
}

}  // namespace

LWLogHooks::Token LWLogHooks::addLevelObserver(LevelObserver observer) {
  return addTo(registry().observers, std::move(observer));
}

LWLogHooks::Token LWLogHooks::addLineSink(LineSink sink) { return addTo(registry().sinks, std::move(sink)); }

LWLogHooks::Token LWLogHooks::addFileSwitch(FileSwitch fileSwitch) {
  return addTo(registry().fileSwitches, std::move(fileSwitch));
}

// A token doesn't tell its list, so all three are searched. A notification already under way may
// still call the removed hook after this returns, so what the hook uses must outlive that.
void LWLogHooks::remove(Token token) {
  Registry& r = registry();
  pf::MutexLock lock(r.mutex);
  removeFrom(r.observers, token);
  removeFrom(r.sinks, token);
  removeFrom(r.fileSwitches, token);
}

void LWLogHooks::notifyLevelChanged(int newLevel) {
  auto observers = snapshot(registry().observers);
  for (const auto& entry : *observers) entry.callback(newLevel);
}

// Runs inside the logging call, on its thread. A sink that logs through LWLog comes back here.
void LWLogHooks::passLine(std::string_view prefixedLine) {
  auto sinks = snapshot(registry().sinks);
  for (const auto& entry : *sinks) entry.callback(prefixedLine);
}

void LWLogHooks::setLoggingToFileSuspended(bool suspended) {
  auto switches = snapshot(registry().fileSwitches);
  for (const auto& entry : *switches) entry.callback(suspended);
}
