#pragma once

// Observation tracking, the category NSObject(LWKVOTracking). Key-value
// observing gives an observed object a notifying subclass of its class, and a
// decorator changes an object's class too. So that the two never undo each
// other, the SDK records every registration on every object (the three
// registration methods of the root class are exchanged when the library
// loads) and offers performWithoutObservations:: remove the object's recorded
// registrations, run the block (the class change), register them again, so
// the notifying subclass is rebuilt on top of the new class.
//
// The record holds observers weakly; one that has gone is skipped, and an
// entry whose observer has gone never matches a new observer at its address.

#include <functional>
#include <string>
#include <vector>

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

// One registration: its context and its options without the initial
// notification.
// Exported, as are the types of every message's signature (one signature
// object per process).
struct LW_EXPORT LWObservationContext {
  void* context = nullptr;
  pf::UInteger options = 0;
  // Equal when the contexts are, whatever the options.
  friend bool operator==(const LWObservationContext& a, const LWObservationContext& b) {
    return a.context == b.context;
  }
};

// One observer and key path on one object, with its registrations in order.
struct LW_EXPORT LWObservation {
  pf::WeakId observer;
  const pf::Object* observerAddress = nullptr;
  std::string keyPath;
  std::vector<LWObservationContext> contexts;
  // Equal when the observer is the same object and the key paths are equal.
  friend bool operator==(const LWObservation& a, const LWObservation& b) {
    return a.observerAddress == b.observerAddress && a.keyPath == b.keyPath;
  }
};

namespace lw::msg::NSObject_LWKVOTracking {
// After the exchange these reach the system's own registration methods.
inline constinit const pf::Message<void(const pf::Id&, const std::string&, pf::UInteger, void*)> addObserver{
    "lw_addObserver:forKeyPath:options:context:"};
inline constinit const pf::Message<void(const pf::Id&, const std::string&, void*)> removeObserverContext{
    "lw_removeObserver:forKeyPath:context:"};
inline constinit const pf::Message<void(const pf::Id&, const std::string&)> removeObserver{
    "lw_removeObserver:forKeyPath:"};
// A snapshot of the object's record.
inline constinit const pf::Message<std::vector<LWObservation>()> observations{"lw_observations"};
// Runs the block with none of the recorded registrations in place, under the
// object's lock: the block must not wait for a thread that registers
// observers on the same object.
inline constinit const pf::Message<void(const std::function<void()>&)> performWithoutObservations{
    "performWithoutObservations:"};
}  // namespace lw::msg::NSObject_LWKVOTracking

// Sends performWithoutObservations: to OBJECT.
LW_EXPORT void lwPerformWithoutObservations(pf::Object* object, const std::function<void()>& block);
