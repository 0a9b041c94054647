#pragma once

// Internal to the runtime: the per-object state made on first use.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/ThreadAnnotations.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf::detail {

struct Association {
  Id strong;
  WeakId weak;
};

struct ObserverRegistration {
  const Object* observerKey;  // identity only, never dereferenced
  WeakId observer;
  std::string keyPath;
  UInteger options;
  void* context;
};

// A change between willChange and didChange: the key and the old value of
// every observed key path it affects.
struct PendingChange {
  std::string key;
  std::vector<std::pair<std::string, Id>> oldValues;
};

struct SideTable {
  // Guards associations and the observing state; never held while a message
  // is sent or a value is released.
  Mutex mutex;
  std::unordered_map<const void*, Association> associations PF_GUARDED_BY(mutex);
  std::vector<ObserverRegistration> observers PF_GUARDED_BY(mutex);
  std::vector<PendingChange> pending PF_GUARDED_BY(mutex);
  // The object's monitor for synchronized sections.
  RecursiveMutex monitor;
};

}  // namespace pf::detail
