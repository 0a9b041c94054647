#pragma once

#include <cstddef>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

// Observing options (NSKeyValueObservingOptions).
inline constexpr UInteger KeyValueObservingOptionNew = 0x01;
inline constexpr UInteger KeyValueObservingOptionOld = 0x02;
inline constexpr UInteger KeyValueObservingOptionInitial = 0x04;
inline constexpr UInteger KeyValueObservingOptionPrior = 0x08;

enum class KeyValueChangeKind : UInteger { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

// The change record handed to observeValueForKeyPath:ofObject:change:context:
// (the OS's change dictionary). hasOld/hasNew tell whether the observer asked
// for the value; the value itself may still be null.
struct PF_EXPORT KeyValueChange {
  KeyValueChangeKind kind = KeyValueChangeKind::Setting;
  Id oldValue;
  Id newValue;
  bool hasOld = false;
  bool hasNew = false;
  bool notificationIsPrior = false;
};

// Key-value observing in the OS's manner. Registration, removal, will/did
// change and value access are methods of NSObject, so that they can be
// exchanged and overridden (their messages are msg::NSObject's in
// RootMessages.h: addObserverForKeyPath, removeObserverForKeyPath[Context],
// observeValueForKeyPath, will/didChangeValueForKey, valueForKey,
// setValueForKey, and the class's automaticallyNotifiesObserversForKey).
//
// The first observer of an object gives it a runtime-made notifying subclass
// of its class, "NSKVONotifying_<Class>", whose `class` answers the original
// class and whose "setFoo:" brackets the inherited setter with
// will/didChangeValueForKey:("foo") for every observed key "foo" (or key path
// beginning "foo."). The last observer's removal restores the class. A later
// objectSetClass keeps the observers: see objectSetClass. Observers are not
// retained; one that has gone is skipped. Removing a registration that does
// not exist raises NSRangeException.
//
// The functions below send those messages (so exchanged implementations run).
PF_EXPORT void addObserver(const Object* observed, const Id& observer, const std::string& keyPath, UInteger options,
                           void* context);
PF_EXPORT void removeObserver(const Object* observed, const Id& observer, const std::string& keyPath);
PF_EXPORT void removeObserver(const Object* observed, const Id& observer, const std::string& keyPath, void* context);
PF_EXPORT void willChangeValueForKey(const Object* object, const std::string& key);
PF_EXPORT void didChangeValueForKey(const Object* object, const std::string& key);
PF_EXPORT Id valueForKey(const Object* object, const std::string& key);
// valueForKey: along a dotted path.
PF_EXPORT Id valueForKeyPath(const Object* object, const std::string& keyPath);
PF_EXPORT void setValueForKey(const Object* object, const Id& value, const std::string& key);

// The number of registrations on OBJECT (diagnostics and tests).
PF_EXPORT std::size_t observationCount(const Object* object);

namespace detail {
// NSObject's own implementations of the registration methods.
void kvoAddObserver(Object* observed, const Id& observer, const std::string& keyPath, UInteger options, void* context);
void kvoRemoveObserver(Object* observed, const Object* observer, const std::string& keyPath,
                       const void* const* context);
void kvoWillChange(Object* object, const std::string& key);
void kvoDidChange(Object* object, const std::string& key);
}  // namespace detail

}  // namespace pf
