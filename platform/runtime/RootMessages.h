/*
 * Pairs each root-class selector string with its C++ signature, so that sends, registrations and
 * lookups made through these constants are checked by the compiler. The constants split into
 * instance and class messages by the side a method is registered on. They are inline, so all
 * sources share one object per message, and constinit, so they are ready before any dynamic
 * initializer runs. The strings are what the runtime matches on; the C++ names are free to differ.
 */
#pragma once

// The messages of the root classes NSObject and NSProxy, declared once.
// Selectors that exist on both sides (class, description, ...) are declared
// as instance messages, and again under meta:: for registering the class
// side; either sends to any receiver.

#include <string>

#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/Message.h"

namespace pf {
// A declaration is enough, since the signatures below use Protocol only through a pointer.
class Protocol;
}

namespace pf::msg::NSObject {

// Identity and introspection.
inline constinit const Message<Class*()> class_{"class"};
inline constinit const Message<Class*()> superclass{"superclass"};
inline constinit const Message<bool()> isProxy{"isProxy"};
inline constinit const Message<std::string()> description{"description"};
inline constinit const Message<std::string()> debugDescription{"debugDescription"};
// The reference decays before types are matched, so an implementation deals in a plain Id; the
// encoding is "B@:@".
inline constinit const Message<bool(const Id&)> isEqual{"isEqual:"};
inline constinit const Message<UInteger()> hash{"hash"};
inline constinit const Message<Id()> self{"self"};
inline constinit const Message<bool(Sel)> respondsToSelector{"respondsToSelector:"};
inline constinit const Message<bool(Class*)> isKindOfClass{"isKindOfClass:"};
inline constinit const Message<bool(Class*)> isMemberOfClass{"isMemberOfClass:"};
// A Protocol* encodes as an object, "B@:@", whereas the Class* of isKindOfClass: gives "B@:#".
inline constinit const Message<bool(Protocol*)> conformsToProtocol{"conformsToProtocol:"};
inline constinit const Message<Id(Sel)> forwardingTargetForSelector{"forwardingTargetForSelector:"};

// Making and copying.
inline constinit const ClassMessage<Id()> alloc{"alloc"};
// The underscore avoids the C++ keyword; the selector text stays "new".
inline constinit const ClassMessage<Id()> new_{"new"};
inline constinit const ClassMessage<void()> initialize{"initialize"};
inline constinit const ClassMessage<bool(Sel)> instancesRespondToSelector{"instancesRespondToSelector:"};
inline constinit const ClassMessage<bool(Class*)> isSubclassOfClass{"isSubclassOfClass:"};
inline constinit const Message<Id()> init{"init"};
inline constinit const Message<Id()> copy{"copy"};
inline constinit const Message<Id()> mutableCopy{"mutableCopy"};
inline constinit const Message<Id(void*)> copyWithZone{"copyWithZone:"};
inline constinit const Message<Id(void*)> mutableCopyWithZone{"mutableCopyWithZone:"};

// performSelector: with object arguments.
inline constinit const Message<Id(Sel)> performSelector{"performSelector:"};
inline constinit const Message<Id(Sel, const Id&)> performSelectorWithObject{"performSelector:withObject:"};
// Each colon in the text stands for one argument: here the selector, then two objects.
inline constinit const Message<Id(Sel, const Id&, const Id&)> performSelectorWithObjectWithObject{
    "performSelector:withObject:withObject:"};

// Key-value coding and observing.
inline constinit const Message<Id(const std::string&)> valueForKey{"valueForKey:"};
inline constinit const Message<Id(const std::string&)> valueForKeyPath{"valueForKeyPath:"};
inline constinit const Message<void(const Id&, const std::string&)> setValueForKey{"setValue:forKey:"};
// Encodes as "v@:@@Q^v": observer and key path as objects, then the options word and the context
// pointer.
inline constinit const Message<void(const Id&, const std::string&, UInteger, void*)> addObserverForKeyPath{
    "addObserver:forKeyPath:options:context:"};
inline constinit const Message<void(const Id&, const std::string&)> removeObserverForKeyPath{
    "removeObserver:forKeyPath:"};
// A separate selector from the form without a context, so a class overriding one has not
// overridden the other.
inline constinit const Message<void(const Id&, const std::string&, void*)> removeObserverForKeyPathContext{
    "removeObserver:forKeyPath:context:"};
// The key path comes before the object here, the reverse of addObserver. The change record encodes
// as an object, giving "v@:@@@^v".
inline constinit const Message<void(const std::string&, const Id&, const KeyValueChange&, void*)>
    observeValueForKeyPath{"observeValueForKeyPath:ofObject:change:context:"};
inline constinit const Message<void(const std::string&)> willChangeValueForKey{"willChangeValueForKey:"};
inline constinit const Message<void(const std::string&)> didChangeValueForKey{"didChangeValueForKey:"};
inline constinit const ClassMessage<bool(const std::string&)> automaticallyNotifiesObserversForKey{
    "automaticallyNotifiesObserversForKey:"};

// The class side of selectors both sides answer.
namespace meta {
// Same text as the instance constant, hence the same interned selector; only the side it registers
// on differs.
inline constinit const ClassMessage<Class*()> class_{"class"};
inline constinit const ClassMessage<Class*()> superclass{"superclass"};
inline constinit const ClassMessage<std::string()> description{"description"};
inline constinit const ClassMessage<bool(Protocol*)> conformsToProtocol{"conformsToProtocol:"};
}  // namespace meta

}  // namespace pf::msg::NSObject
