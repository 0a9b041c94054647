/*
 * Tells observers about property changes by switching an observed object's isa to a notifying
 * subclass, whose setters bracket the inherited ones with willChange and didChange. Registrations
 * and unfinished changes live in the object's side table under its mutex; they are copied out
 * under that lock, and values are read and observers called after it is released. kvoWillChange
 * stores old values as a pending change that kvoDidChange takes back by key, so the calls belong
 * in pairs. Apart from observationCount, the public functions at the end work by sending messages,
 * so a class's own override takes part.
 */
#include "platform/runtime/KeyValueObserving.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/runtime/Exception.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"
#include "platform/runtime/detail/SideTable.h"

namespace pf {

using detail::RuntimeAccess;
using detail::SideTable;

namespace {

// Marks the notifying subclasses, as the OS's do.
inline constinit const Message<bool()> kIsKVOA{"_isKVOA"};


// "address.city" gives "address"; without a dot, find answers npos and substr keeps the whole
// path. Only this first key is a property of the observed object itself, so it is the one whose
// setter gets wrapped.
std::string firstComponent(const std::string& keyPath) { return keyPath.substr(0, keyPath.find('.')); }

// Whether a change of KEY changes the value at KEYPATH.
bool affects(const std::string& keyPath, const std::string& key) {
  // A change of "address" affects "address" and "address.city" but not "addressBook", whose next
  // character is no dot. The size test comes first and keeps the index of that character in range.
  return keyPath == key ||
         (keyPath.size() > key.size() && keyPath.compare(0, key.size(), key) == 0 && keyPath[key.size()] == '.');
}

std::string describeShort(const Object* o) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(o));
  return "<" + objectGetClassName(o) + " " + buf + ">";
}

Class* notifyingClassIn(Class* cls) {
  // Walks the whole chain because another class made at run time may sit on top of the notifying
  // one.
  for (Class* c = cls; c; c = c->superclass())
    if (c->isKeyValueNotifying()) return c;
  return nullptr;
}

// The notifying subclass of BASE, made on first need and kept.
Class* notifyingClassFor(Class* base) {
  static Mutex mutex;
  static auto* made PF_PT_GUARDED_BY(mutex) = new std::unordered_map<Class*, Class*>();
  // Held through the whole creation, so two threads observing instances of the same base end up
  // with one notifying class.
  MutexLock lock(mutex);
  if (auto it = made->find(base); it != made->end()) return it->second;
  std::string name = "NSKVONotifying_" + base->name();
  Class* n = allocateClassPair(base, name);
  // While allocation answers null, a number is appended: NSKVONotifying_Foo, then
  // NSKVONotifying_Foo_1, NSKVONotifying_Foo_2 and so on.
  for (int i = 1; !n; ++i) n = allocateClassPair(base, name + "_" + std::to_string(i));
  RuntimeAccess::markKeyValueNotifying(n);
  // Keeps initializeClass from sending +initialize to this class; the lookup there would find the
  // inherited method and run the base class's +initialize a second time.
  RuntimeAccess::initializeWithSuperclass(n);
  // Instances and the class itself report the class below: what the
  // superclass answers to `class` (a decorator's shadow class answers its
  // original class, so the two compose).
  auto originalClass = [n](Object*, Sel) -> Class* { return msg::NSObject::meta::class_(n->superclass()); };
  addMethod(n, msg::NSObject::class_, originalClass);
  addMethod(n, msg::NSObject::meta::class_, originalClass);
  addMethod(n, kIsKVOA, [](Object*, Sel) { return true; });
  registerClassPair(n);
  made->emplace(base, n);
  return n;
}

std::string setterName(const std::string& key) {
  std::string s = "set" + key + ":";
  // Index 3 is the key's first character: "name" becomes "setname:" and then "setName:". The cast
  // matters because toupper is undefined for negative char values.
  s[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[3])));
  return s;
}

// Gives the notifying class N an overriding setter for KEY when the class
// below has a one-argument setter and notifies automatically.
void ensureSetter(Class* n, const std::string& key) {
  if (key.empty()) return;
  const Sel setter = sel(setterName(key));
  // Makes repeated calls harmless: a key observed many times gets one wrapper, and a wrapper is
  // never wrapped again.
  if (n->ownMethod(setter)) return;
  Method* inherited = n->superclass()->lookup(setter);
  if (!inherited) return;
  Class* base = n->superclass();
  const auto& automatic = msg::NSObject::automaticallyNotifiesObserversForKey;
  // The class is asked only if its metaclass has the method, since a root class may lack it. A
  // class that answers false keeps its plain setter and has to announce changes itself.
  if (base->isa()->lookup(automatic.sel()) && !automatic(base, key)) return;
  // The wrapper finds the inherited setter anew on each call, so a setter replaced later is still
  // the one that runs. Null means the setter is not a void method of one argument, and nothing is
  // added.
  if (const Imp* wrapper = inherited->implementation()->makeNotifyingSetter(n, setter, key)) {
    classAddMethod(n, setter, wrapper);
  }
}

std::vector<std::string> observedKeysLocked(const SideTable& t) PF_REQUIRES(t.mutex) {
  std::vector<std::string> keys;
  for (const auto& r : t.observers) keys.push_back(firstComponent(r.keyPath));
  return keys;
}

// Gives OBJECT (observed, table lock held) a class that notifies for KEYS.
void installNotifyingLocked(Object* object, Class* cls, const std::vector<std::string>& keys) {
  // If the chain already holds a notifying class, the object keeps CLS and the setters go into
  // that class below; otherwise the object moves to the notifying subclass of CLS. The setters are
  // added before the isa is stored, so the object never has a notifying class that lacks them.
  Class* n = notifyingClassIn(cls);
  Class* target = cls;
  if (!n) {
    n = notifyingClassFor(cls);
    target = n;
  }
  for (const auto& key : keys) ensureSetter(n, key);
  RuntimeAccess::setIsa(object, target);
}

Id valueForKeyPathQuietly(Object* object, const std::string& keyPath) {
  try {
    // Used for filling change records, where a failed read must not stop the change itself. Only
    // the runtime's Exception becomes null; other C++ exceptions pass through.
    return valueForKeyPath(object, keyPath);
  } catch (const Exception&) {
    return nullptr;  // a key without an object getter has no value to report
  }
}

void deliver(Object* observed, const std::vector<detail::ObserverRegistration>& to,
             const std::vector<KeyValueChange>& changes) {
  // TO and CHANGES run in parallel, one change for each registration. The strong reference keeps
  // the observed object alive while observers run; if none can be had, as during destruction,
  // nothing is delivered. Observers that are gone are skipped.
  Id self = observed->weak_from_this().lock();
  if (!self) return;
  for (std::size_t i = 0; i < to.size(); ++i) {
    Id observer = to[i].observer.lock();
    if (!observer) continue;
    msg::NSObject::observeValueForKeyPath(observer, to[i].keyPath, self, changes[i], to[i].context);
  }
}

}  // namespace

namespace detail {

Class* setClassKeepingObservers(Object* object, Class* cls) {
  // Always under the object's lock, which the first observer's registration
  // holds while it installs the notifying class: unlocked, a class stored
  // just after that installation would replace it and the observer would
  // never hear again.
  SideTable* table = RuntimeAccess::sideTable(object, true);
  MutexLock lock(table->mutex);
  Class* old = object->isa();
  if (table->observers.empty()) {
    RuntimeAccess::setIsa(object, cls);
  } else {
    // The new class may have a notifying subclass without setters yet, so every observed key is
    // passed again, not just the latest.
    installNotifyingLocked(object, cls, observedKeysLocked(*table));
  }
  return old;
}

void kvoAddObserver(Object* observed, const Id& observer, const std::string& keyPath, UInteger options, void* context) {
  if (!observer || keyPath.empty()) {
    throw Exception(NSInvalidArgumentException,
                    "addObserver:forKeyPath:options:context: needs an observer and a key path");
  }
  SideTable* table = RuntimeAccess::sideTable(observed, true);
  {
    MutexLock lock(table->mutex);
    // The raw pointer serves as the key for removal and is only compared, while the second field
    // is what deliver() locks to reach the observer. Duplicates are not filtered: adding the same
    // observer twice brings two notices and takes two removals.
    table->observers.push_back({observer.get(), observer, keyPath, options, context});
    installNotifyingLocked(observed, observed->isa(), {firstComponent(keyPath)});
  }
  // Sent after the lock is released, so the observer may add or remove registrations from inside
  // the callback. The new value is included only if it was asked for too.
  if (options & KeyValueObservingOptionInitial) {
    KeyValueChange change;
    if (options & KeyValueObservingOptionNew) {
      change.hasNew = true;
      change.newValue = valueForKeyPathQuietly(observed, keyPath);
    }
    Id self = observed->weak_from_this().lock();
    msg::NSObject::observeValueForKeyPath(observer, keyPath, self, change, context);
  }
}

void kvoRemoveObserver(Object* observed, const Object* observer, const std::string& keyPath,
                       const void* const* context) {
  // Does not create a table: an object without one has no registrations, and the call ends in the
  // exception below.
  SideTable* table = RuntimeAccess::sideTable(observed, false);
  bool removed = false;
  if (table) {
    MutexLock lock(table->mutex);
    auto& regs = table->observers;
    for (auto it = regs.rbegin(); it != regs.rend(); ++it) {
      // CONTEXT points to the context to match: a null CONTEXT matches any registration, while a
      // pointer to a null context matches only those registered with null.
      if (it->observerKey == observer && it->keyPath == keyPath && (!context || it->context == *context)) {
        // The search runs from the newest registration back. A reverse iterator's base() is one
        // element further on, so next(it).base() names the element that IT refers to. The loop
        // must end here, as the erase invalidates its iterators.
        regs.erase(std::next(it).base());
        removed = true;
        break;
      }
    }
    if (removed && regs.empty()) {
      Class* cls = observed->isa();
      // With the last observer gone the object returns to its plain class. If another class sits
      // on top of the notifying one, the isa stays, since replacing it would drop that class as
      // well.
      if (cls->isKeyValueNotifying()) RuntimeAccess::setIsa(observed, cls->superclass());
      table->pending.clear();
    }
  }
  if (!removed) {
    throw Exception(NSRangeException, "Cannot remove an observer " + describeShort(observer) + " for the key path \"" +
                                          keyPath + "\" from " + describeShort(observed) +
                                          " because it is not registered as an observer.");
  }
}

void kvoWillChange(Object* object, const std::string& key) {
  SideTable* table = RuntimeAccess::sideTable(object, false);
  if (!table) return;
  std::vector<ObserverRegistration> affected;
  {
    MutexLock lock(table->mutex);
    for (const auto& r : table->observers)
      if (affects(r.keyPath, key)) affected.push_back(r);
  }
  if (affected.empty()) return;  // nothing to remember for didChange
  PendingChange pending{key, {}};
  std::vector<ObserverRegistration> prior;
  std::vector<KeyValueChange> priorChanges;
  for (const auto& r : affected) {
    // Registrations wanting neither the old value nor a prior notice need nothing now;
    // kvoDidChange looks them up itself.
    if (!(r.options & (KeyValueObservingOptionOld | KeyValueObservingOptionPrior))) continue;
    Id old;
    bool found = false;
    for (const auto& [path, value] : pending.oldValues) {
      if (path == r.keyPath) {
        old = value;
        found = true;
      }
    }
    // Registrations with the same key path share one read, so they report the same old value. A
    // prior notice without the Old option does not call the getter at all.
    if (!found && (r.options & KeyValueObservingOptionOld)) {
      old = valueForKeyPathQuietly(object, r.keyPath);
      pending.oldValues.emplace_back(r.keyPath, old);
    }
    if (r.options & KeyValueObservingOptionPrior) {
      KeyValueChange change;
      change.notificationIsPrior = true;
      if (r.options & KeyValueObservingOptionOld) {
        change.hasOld = true;
        change.oldValue = old;
      }
      prior.push_back(r);
      priorChanges.push_back(std::move(change));
    }
  }
  {
    MutexLock lock(table->mutex);
    // Stored even when no old value was read, so nested calls for the same key still pair up, and
    // before the prior notices go out, so a change made by an observer is stacked on top of it.
    table->pending.push_back(std::move(pending));
  }
  deliver(object, prior, priorChanges);
}

void kvoDidChange(Object* object, const std::string& key) {
  SideTable* table = RuntimeAccess::sideTable(object, false);
  if (!table) return;
  std::vector<ObserverRegistration> affected;
  PendingChange pending{key, {}};
  {
    MutexLock lock(table->mutex);
    // Newest first, so nested changes of one key unwind like a stack: after will, will, did, did,
    // the first did takes the second will's values. Changes of other keys in between are passed
    // over.
    for (auto it = table->pending.rbegin(); it != table->pending.rend(); ++it) {
      if (it->key == key) {
        pending = std::move(*it);
        table->pending.erase(std::next(it).base());
        break;
      }
    }
    // Registrations are read afresh, so an observer removed since willChange hears nothing. One
    // added since then, or a didChange without its willChange, still gets a notice; with the Old
    // option it has hasOld set and a null value where none was recorded.
    for (const auto& r : table->observers)
      if (affects(r.keyPath, key)) affected.push_back(r);
  }
  std::vector<KeyValueChange> changes;
  // Holds one new value per key path, so the getter runs once however many observers share the
  // path.
  std::vector<std::pair<std::string, Id>> newValues;
  for (const auto& r : affected) {
    KeyValueChange change;
    if (r.options & KeyValueObservingOptionOld) {
      change.hasOld = true;
      for (const auto& [path, value] : pending.oldValues)
        if (path == r.keyPath) change.oldValue = value;
    }
    if (r.options & KeyValueObservingOptionNew) {
      change.hasNew = true;
      bool found = false;
      for (const auto& [path, value] : newValues) {
        if (path == r.keyPath) {
          change.newValue = value;
          found = true;
        }
      }
      if (!found) {
        change.newValue = valueForKeyPathQuietly(object, r.keyPath);
        newValues.emplace_back(r.keyPath, change.newValue);
      }
    }
    changes.push_back(std::move(change));
  }
  deliver(object, affected, changes);
}

void notifyWillChange(Object* self, const std::string& key) { msg::NSObject::willChangeValueForKey(self, key); }

void notifyDidChange(Object* self, const std::string& key) { msg::NSObject::didChangeValueForKey(self, key); }

}  // namespace detail

void addObserver(const Object* observed, const Id& observer, const std::string& keyPath, UInteger options,
                 void* context) {
  msg::NSObject::addObserverForKeyPath(observed, observer, keyPath, options, context);
}

void removeObserver(const Object* observed, const Id& observer, const std::string& keyPath) {
  msg::NSObject::removeObserverForKeyPath(observed, observer, keyPath);
}

void removeObserver(const Object* observed, const Id& observer, const std::string& keyPath, void* context) {
  msg::NSObject::removeObserverForKeyPathContext(observed, observer, keyPath, context);
}

void willChangeValueForKey(const Object* object, const std::string& key) {
  detail::notifyWillChange(const_cast<Object*>(object), key);
}

void didChangeValueForKey(const Object* object, const std::string& key) {
  detail::notifyDidChange(const_cast<Object*>(object), key);
}

Id valueForKey(const Object* object, const std::string& key) { return msg::NSObject::valueForKey(object, key); }

Id valueForKeyPath(const Object* object, const std::string& keyPath) {
  Id current = retain(object);
  std::size_t start = 0;
  while (current) {
    std::size_t dot = keyPath.find('.', start);
    // For "a.bc" the first pass finds the dot at 1, reads "a" and sets start to 2; the second
    // finds none, and npos as the length takes the rest, "bc". A null value on the way ends the
    // walk with null.
    current = valueForKey(current.get(), keyPath.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return current;
}

void setValueForKey(const Object* object, const Id& value, const std::string& key) {
  msg::NSObject::setValueForKey(object, value, key);
}

std::size_t observationCount(const Object* object) {
  // A null object, or one without a side table, counts as zero. The result counts registrations,
  // so one observer on two key paths counts twice.
  SideTable* table = object ? RuntimeAccess::sideTable(object, false) : nullptr;
  if (!table) return 0;
  MutexLock lock(table->mutex);
  return table->observers.size();
}

}  // namespace pf
