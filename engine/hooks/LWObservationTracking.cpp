/*
 * Keeps a record of the key-value observations added to each object, so that they can be taken off
 * around a block and put back afterwards. The load code adds the tracking methods to the root
 * class and exchanges three of them with the system's: from then on the system's selectors run the
 * recording bodies, and the tracking selectors reach the system's implementations. The record
 * hangs on the observed object and is read and changed under that object's monitor.
 */
#include "engine/hooks/LWObservationTracking.h"

#include <algorithm>
#include <mutex>

#include "engine/hooks/LWSwapkit.h"
#include "platform/runtime/Associated.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Monitor.h"
#include "platform/runtime/RootMessages.h"

namespace {

namespace tracking = lw::msg::NSObject_LWKVOTracking;
namespace root = pf::msg::NSObject;

// The record of one object, attached as an associated value and guarded by
// the object's own monitor.
struct ObservationRecord : pf::Object {
  // One entry for each observer and key path, holding one context for each registration in the
  // order they were added.
  std::vector<LWObservation> observations;
};

// Only the address serves as the key; the value is not read.
const char kRecordKey = 0;

ObservationRecord* recordOf(const pf::Object* object, bool create) {
  pf::Id held = pf::getAssociatedObject(object, &kRecordKey);
  if (!held && create) {
    held = pf::makeOf<ObservationRecord>(pf::rootClass());
    pf::setAssociatedObject(object, &kRecordKey, held, pf::AssociationPolicy::Retain);
  }
  // The object keeps its record alive as long as the object lives.
  return static_cast<ObservationRecord*>(held.get());
}

bool matches(const LWObservation& o, const pf::Object* observer, const std::string& keyPath) {
  // The address alone is not enough, because a new object can be allocated where a dead observer
  // was; the expired weak reference tells them apart.
  return o.observerAddress == observer && !o.observer.expired() && o.keyPath == keyPath;
}

void forgetGoneObservers(ObservationRecord& record) {
  std::erase_if(record.observations, [](const LWObservation& o) { return o.observer.expired(); });
}

void record(pf::Object* self, const pf::Id& observer, const std::string& keyPath, pf::UInteger options, void* context) {
  pf::Synchronized guard(self);
  ObservationRecord& rec = *recordOf(self, true);
  forgetGoneObservers(rec);
  auto it = std::find_if(rec.observations.begin(), rec.observations.end(),
                         [&](const LWObservation& o) { return matches(o, observer.get(), keyPath); });
  if (it == rec.observations.end())
    it = rec.observations.insert(rec.observations.end(), LWObservation{observer, observer.get(), keyPath, {}});
  // Initial is masked out because putting the registration back would otherwise notify the
  // observer again: New | Initial is kept as New.
  it->contexts.push_back({context, options & ~pf::KeyValueObservingOptionInitial});
}

// The shared step of both removals: EDIT changes the contexts of the matching
// observation, which leaves the record once it has none.
template <class Edit>
void forget(pf::Object* self, const pf::Id& observer, const std::string& keyPath, Edit edit) {
  pf::Synchronized guard(self);
  ObservationRecord* rec = recordOf(self, false);
  // Nothing was recorded for this object; the caller still passes the removal on to the system.
  if (!rec) return;
  auto it = std::find_if(rec->observations.begin(), rec->observations.end(),
                         [&](const LWObservation& o) { return matches(o, observer.get(), keyPath); });
  if (it == rec->observations.end()) return;
  edit(it->contexts);
  if (it->contexts.empty()) rec->observations.erase(it);
}

void performWithout(pf::Object* self, const std::function<void()>& block) {
  // Held through the block and the restoring, since restore is declared later and so destroyed
  // first. Other threads' changes to the record wait until then.
  pf::Synchronized guard(self);
  ObservationRecord* rec = recordOf(self, false);
  std::vector<LWObservation> held;
  if (rec) {
    forgetGoneObservers(*rec);
    // A copy, so the pointers gathered in live stay valid even if the block changes the record.
    held = rec->observations;
  }
  // The strong references keep the observers alive until they are registered again.
  std::vector<std::pair<pf::Id, const LWObservation*>> live;
  for (const LWObservation& o : held)
    if (pf::Id observer = o.observer.lock()) live.emplace_back(std::move(observer), &o);
  // One removal for each context, so an observer registered three times is removed three times.
  // The tracking selector goes straight to the system's implementation, so the record keeps its
  // entries.
  for (const auto& [observer, o] : live)
    for (std::size_t i = 0; i < o->contexts.size(); ++i) tracking::removeObserver(self, observer, o->keyPath);
  // The registrations come back also when the block raises.
  struct Restore {
    pf::Object* self;
    const std::vector<std::pair<pf::Id, const LWObservation*>>& live;
    // Each context returns with its own options, oldest first, so the newest registration is again
    // the last. These calls bypass record() too, so no entry is doubled.
    ~Restore() {
      for (const auto& [observer, o] : live)
        for (const LWObservationContext& c : o->contexts)
          tracking::addObserver(self, observer, o->keyPath, c.options, c.context);
    }
  } restore{self, live};
  block();
}

}  // namespace

void lwPerformWithoutObservations(pf::Object* object, const std::function<void()>& block) {
  tracking::performWithoutObservations(object, block);
}

PF_LOAD_CODE(installObservationTracking) {
  pf::Class* rootClass = pf::rootClass();
  // The methods are added before the exchanges at the end, which need both selectors of each pair
  // on the root class.
  pf::addMethod(rootClass, tracking::addObserver,
                [](pf::Object* self, pf::Sel, const pf::Id& observer, const std::string& keyPath, pf::UInteger options,
                   void* context) {
                  // Recorded before registering, so an observer notified at once because of
                  // Initial is already in the record.
                  record(self, observer, keyPath, options, context);
                  // After the exchange this selector names the system's implementation, so the
                  // call does not come back here.
                  tracking::addObserver(self, observer, keyPath, options, context);
                });
  pf::addMethod(rootClass, tracking::removeObserverContext,
                [](pf::Object* self, pf::Sel, const pf::Id& observer, const std::string& keyPath, void* context) {
                  forget(self, observer, keyPath, [context](std::vector<LWObservationContext>& contexts) {
                    // Registrations of the same observer and key path under another context stay.
                    std::erase_if(contexts, [context](const LWObservationContext& c) { return c.context == context; });
                  });
                  tracking::removeObserverContext(self, observer, keyPath, context);
                });
  pf::addMethod(rootClass, tracking::removeObserver,
                [](pf::Object* self, pf::Sel, const pf::Id& observer, const std::string& keyPath) {
                  forget(self, observer, keyPath, [](std::vector<LWObservationContext>& contexts) {
                    // Without a context the newest registration goes: contexts {a, b} become {a}.
                    if (!contexts.empty()) contexts.pop_back();
                  });
                  tracking::removeObserver(self, observer, keyPath);
                });
  pf::addMethod(rootClass, tracking::observations, [](pf::Object* self, pf::Sel) {
    pf::Synchronized guard(self);
    ObservationRecord* rec = recordOf(self, false);
    // Answers a copy made under the monitor, so the caller can walk it while the record changes.
    return rec ? rec->observations : std::vector<LWObservation>{};
  });
  pf::addMethod(rootClass, tracking::performWithoutObservations,
                [](pf::Object* self, pf::Sel, const std::function<void()>& block) { performWithout(self, block); });

  // The methods always exist on the root class, so these cannot fail.
  lwSwizzleMethod(rootClass, root::addObserverForKeyPath.sel(), tracking::addObserver.sel());
  lwSwizzleMethod(rootClass, root::removeObserverForKeyPathContext.sel(), tracking::removeObserverContext.sel());
  lwSwizzleMethod(rootClass, root::removeObserverForKeyPath.sel(), tracking::removeObserver.sel());
}
