// The root classes NSObject and NSProxy and the root protocol NSObject.

#include <cstdio>

#include "platform/runtime/Exception.h"
#include "platform/runtime/Forwarding.h"
#include "platform/runtime/KeyValueObserving.h"
#include "platform/runtime/MessageSend.h"
#include "platform/runtime/Protocol.h"
#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf {

namespace {

using detail::RuntimeAccess;

std::string pointerText(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Asks each class up to the root in turn, so a protocol listed by a superclass counts for its
// subclasses too.
bool conformsAlongChain(const Class* cls, const Protocol* p) {
  for (const Class* c = cls; c; c = c->superclass())
    if (classConformsToProtocol(c, p)) return true;
  return false;
}

// Gives, for example, "[<Foo 0x10> valueForUndefinedKey:]: this class is not key value
// coding-compliant for the key bar."
std::string undefinedKeyReason(const Object* self, const char* method, const std::string& key) {
  return "[<" + classGetName(classOf(self)) + " " + pointerText(self) + "> " + method +
         "]: this class is not key value coding-compliant for the key " + key + ".";
}

// Sends target with object arguments. A method found on the receiver is invoked directly;
// otherwise the forwarding target gets the message, starting again with its own lookup, and
// without such a target the message goes to forwardWithObjects. A null selector raises an
// exception before any lookup.
Id performWithObjects(Object* self, Sel cmd, Sel target, std::initializer_list<Id> args) {
  if (!target) throw Exception(NSInvalidArgumentException, "performSelector: needs a selector");
  // The span only borrows the caller's argument list, which lives until the call returns, nested
  // forwarding included.
  const std::span<const Id> objects(args.begin(), args.size());
  Method* m = self->isa()->lookup(target);
  if (!m) {
    // Stays alive through both returns below, so further hops to other forwarding targets run
    // inside it.
    detail::ForwardingScope scope;
    Id forwarded = detail::forwardingTarget(self, target);
    if (forwarded) return performWithObjects(forwarded.get(), cmd, target, args);
    return detail::forwardWithObjects(self, target, objects);
  }
  auto result = m->implementation()->invokeWithObjects(self, target, objects);
  // An empty result means that the objects did not fit the signature. A method that answers nil
  // gives a result holding a null Id, which is returned normally.
  if (!result) {
    throw Exception(NSInvalidArgumentException, "performSelector: " + selName(target) +
                                                    " has a signature that objects cannot fill (\"" +
                                                    m->implementation()->typeEncoding() + "\")");
  }
  return *result;
}

// The methods every object answers, on the root class of either hierarchy.
void addCommonInstanceMethods(Class* root, bool proxy) {
  addMethod(root, msg::NSObject::class_, [](Object* self, Sel) { return self->isa(); });
  addMethod(root, msg::NSObject::superclass, [](Object* self, Sel) { return classGetSuperclass(classOf(self)); });
  addMethod(root, msg::NSObject::isProxy, [proxy](Object*, Sel) { return proxy; });
  addMethod(root, msg::NSObject::description,
            [](Object* self, Sel) { return "<" + classGetName(classOf(self)) + ": " + pointerText(self) + ">"; });
  addMethod(root, msg::NSObject::debugDescription, [](Object* self, Sel) { return describe(self); });
  // Equality is identity, and a null argument is never equal. The hash below is the address, so
  // equal objects have equal hashes; a class that overrides one of the two must keep that true.
  addMethod(root, msg::NSObject::isEqual, [](Object* self, Sel, const Id& other) { return other.get() == self; });
  addMethod(root, msg::NSObject::hash, [](Object* self, Sel) { return reinterpret_cast<UInteger>(self); });
  addMethod(root, msg::NSObject::self, [](Object* self, Sel) { return retain(self); });
  // A null selector answers false without being looked up.
  addMethod(root, msg::NSObject::respondsToSelector,
            [](Object* self, Sel, Sel s) { return s && classRespondsToSelector(self->isa(), s); });
  addMethod(root, msg::NSObject::isKindOfClass,
            [](Object* self, Sel, Class* const& cls) { return classIsSubclassOf(self->isa(), cls); });
  addMethod(root, msg::NSObject::isMemberOfClass,
            [](Object* self, Sel, Class* const& cls) { return classOf(self) == cls; });
  addMethod(root, msg::NSObject::conformsToProtocol,
            [](Object* self, Sel, Protocol* const& p) { return conformsAlongChain(self->isa(), p); });
  addMethod(root, msg::NSObject::forwardingTargetForSelector, [](Object*, Sel, Sel) { return Id(); });
  detail::addForwardingMethods(root, proxy);

  // From here on the receiver is the class itself. The empty body gives every class an initialize
  // to inherit, so a class without its own still answers the message.
  addMethod(root, msg::NSObject::initialize, [](Class*, Sel) {});
  addMethod(root, msg::NSObject::alloc, [](Class* self, Sel) { return classCreateInstance(self); });
  // The names under meta are those that exist on both sides: the instance version above answers
  // for an object, this one for the class.
  addMethod(root, msg::NSObject::meta::class_, [](Class* self, Sel) { return self; });
  addMethod(root, msg::NSObject::meta::superclass, [](Class* self, Sel) { return self->superclass(); });
  addMethod(root, msg::NSObject::meta::description, [](Class* self, Sel) { return self->name(); });
  addMethod(root, msg::NSObject::instancesRespondToSelector,
            [](Class* self, Sel, Sel s) { return s && classRespondsToSelector(self, s); });
  addMethod(root, msg::NSObject::isSubclassOfClass,
            [](Class* self, Sel, Class* const& other) { return classIsSubclassOf(self, other); });
  addMethod(root, msg::NSObject::meta::conformsToProtocol,
            [](Class* self, Sel, Protocol* const& p) { return conformsAlongChain(self, p); });
}

// Added to NSObject alone. NSProxy does not get these from here, so a proxy class has to implement
// or forward such messages.
void addObjectMethods(Class* root) {
  addMethod(root, msg::NSObject::init, [](Object* self, Sel) { return retain(self); });
  // Copying is left to the class: this only sends copyWithZone: with a null zone, so a class
  // becomes copyable by implementing that method. mutableCopy works the same way with
  // mutableCopyWithZone:.
  addMethod(root, msg::NSObject::copy, [](Object* self, Sel) { return msg::NSObject::copyWithZone(self, nullptr); });
  addMethod(root, msg::NSObject::mutableCopy,
            [](Object* self, Sel) { return msg::NSObject::mutableCopyWithZone(self, nullptr); });
  addMethod(root, msg::NSObject::performSelector,
            [](Object* self, Sel cmd, Sel s) { return performWithObjects(self, cmd, s, {}); });
  addMethod(root, msg::NSObject::performSelectorWithObject,
            [](Object* self, Sel cmd, Sel s, const Id& a) { return performWithObjects(self, cmd, s, {a}); });
  addMethod(root, msg::NSObject::performSelectorWithObjectWithObject,
            [](Object* self, Sel cmd, Sel s, const Id& a, const Id& b) {
              return performWithObjects(self, cmd, s, {a, b});
            });

  // Key-value coding, the minimum key-value observing needs: a getter named
  // like the key, or "isKey"; a setter "setKey:"; values that are not
  // objects travel boxed (Boxed.h).
  addMethod(root, msg::NSObject::valueForKey, [](Object* self, Sel, const std::string& key) -> Id {
    // An empty key skips both lookups and ends in the undefined key exception. Only methods found
    // by lookup count; forwarding is not tried for keys.
    Method* getter = key.empty() ? nullptr : self->isa()->lookup(sel(key));
    if (!getter && !key.empty()) {
      std::string isName = "is" + key;
      // For the key "hidden" the text "ishidden" becomes "isHidden": index 2 is the key's first
      // letter. The cast is needed because toupper is undefined for negative char values.
      isName[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(isName[2])));
      getter = self->isa()->lookup(sel(isName));
    }
    if (!getter) throw Exception(NSUnknownKeyException, undefinedKeyReason(self, "valueForUndefinedKey:", key));
    auto value = getter->implementation()->invokeWithObjects(self, getter->name(), {});
    // Empty means that the answer could not be boxed; a getter that answers nil still gives a
    // result, and null is returned.
    if (!value) {
      throw Exception(NSInvalidArgumentException, "valueForKey: the getter of " + key +
                                                      " answers a value that cannot be boxed (\"" +
                                                      getter->implementation()->typeEncoding() + "\")");
    }
    return *value;
  });
  addMethod(root, msg::NSObject::valueForKeyPath,
            [](Object* self, Sel, const std::string& keyPath) { return valueForKeyPath(self, keyPath); });
  addMethod(root, msg::NSObject::setValueForKey, [](Object* self, Sel, const Id& value, const std::string& key) {
    std::string name = "set" + key + ":";
    // For the key "title" the text "settitle:" becomes "setTitle:". With an empty key index 3
    // would be the colon, and the lookup below is skipped so that "set:" is not taken for a
    // setter.
    if (!key.empty()) name[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[3])));
    Method* setter = key.empty() ? nullptr : self->isa()->lookup(sel(name));
    if (!setter) {
      throw Exception(NSUnknownKeyException, undefinedKeyReason(self, "setValue:forUndefinedKey:", key));
    }
    Id arg[] = {value};
    // Only success matters here; whatever the setter answers is dropped.
    if (!setter->implementation()->invokeWithObjects(self, setter->name(), arg)) {
      throw Exception(NSInvalidArgumentException, "setValue:forKey: the setter of " + key +
                                                      " takes a value that cannot be unboxed (\"" +
                                                      setter->implementation()->typeEncoding() + "\")");
    }
  });

  // Key-value observing.
  addMethod(root, msg::NSObject::addObserverForKeyPath,
            [](Object* self, Sel, const Id& observer, const std::string& keyPath, UInteger options, void* context) {
              detail::kvoAddObserver(self, observer, keyPath, options, context);
            });
  addMethod(root, msg::NSObject::removeObserverForKeyPath,
            [](Object* self, Sel, const Id& observer, const std::string& keyPath) {
              detail::kvoRemoveObserver(self, observer.get(), keyPath, nullptr);
            });
  addMethod(root, msg::NSObject::removeObserverForKeyPathContext,
            [](Object* self, Sel, const Id& observer, const std::string& keyPath, void* context) {
              // Passes the address of the context, so the pointer is non-null even when the
              // context itself is null. That keeps "remove with a null context" distinct from the
              // removal above, which names no context.
              void* const* wanted = &context;
              detail::kvoRemoveObserver(self, observer.get(), keyPath, wanted);
            });
  addMethod(root, msg::NSObject::observeValueForKeyPath,
            [](Object* self, Sel, const std::string& keyPath, const Id&, const KeyValueChange&, void*) {
              // An observer class must override this method. The exception also appears when an
              // override passes on a change that no superclass handles.
              throw Exception(NSInternalInconsistencyException,
                              describe(self) +
                                  ": An -observeValueForKeyPath:ofObject:change:context: message was "
                                  "received but not handled.\nKey path: " +
                                  keyPath);
            });
  addMethod(root, msg::NSObject::willChangeValueForKey,
            [](Object* self, Sel, const std::string& key) { detail::kvoWillChange(self, key); });
  addMethod(root, msg::NSObject::didChangeValueForKey,
            [](Object* self, Sel, const std::string& key) { detail::kvoDidChange(self, key); });

  // Creates the instance directly, so an overridden alloc is not run, but init is sent as a
  // message and an override of it is. The answer is what init returns, which may be another
  // object.
  addMethod(root, msg::NSObject::new_, [](Class* self, Sel) { return msg::NSObject::init(classCreateInstance(self)); });
  // Automatic notification is on for every key unless a class overrides this.
  addMethod(root, msg::NSObject::automaticallyNotifiesObserversForKey,
            [](Class*, Sel, const std::string&) { return true; });
}

Protocol* makeRootProtocol() {
  // Must not adopt a protocol by name: lookUpProtocol calls rootClass, which would enter the
  // initialisation in roots again while it is still running. debugDescription is the one optional
  // method.
  return ProtocolBuilder("NSObject")
      .method(msg::NSObject::class_)
      .method(msg::NSObject::superclass)
      .method(msg::NSObject::isEqual)
      .method(msg::NSObject::hash)
      .method(msg::NSObject::self)
      .method(msg::NSObject::isProxy)
      .method(msg::NSObject::isKindOfClass)
      .method(msg::NSObject::isMemberOfClass)
      .method(msg::NSObject::conformsToProtocol)
      .method(msg::NSObject::respondsToSelector)
      .method(msg::NSObject::description)
      .method(msg::NSObject::debugDescription, false)
      .method(msg::NSObject::performSelector)
      .method(msg::NSObject::performSelectorWithObject)
      .method(msg::NSObject::performSelectorWithObjectWithObject)
      .build();
}

struct Roots {
  Class* object;
  Class* proxy;
};

// The protocol comes first because both classes adopt it, and each class gets its methods before
// it is registered, so it is complete when others can find it. Code run from here must not call
// rootClass or proxyClass, whose shared initialisation is still in progress.
Roots bootstrap() {
  Protocol* rootProtocol = makeRootProtocol();
  Class* object = RuntimeAccess::allocateClassPairUnchecked(nullptr, "NSObject");
  addCommonInstanceMethods(object, false);
  addObjectMethods(object);
  classAddProtocol(object, rootProtocol);
  RuntimeAccess::registerUnchecked(object);

  Class* proxy = RuntimeAccess::allocateClassPairUnchecked(nullptr, "NSProxy");
  addCommonInstanceMethods(proxy, true);
  classAddProtocol(proxy, rootProtocol);
  RuntimeAccess::registerUnchecked(proxy);
  return {object, proxy};
}

const Roots& roots() {
  // Runs bootstrap once, on first use; other threads that arrive meanwhile wait for it. Asking for
  // either root therefore makes both classes and the root protocol.
  static const Roots r = bootstrap();
  return r;
}

}  // namespace

Class* rootClass() { return roots().object; }
Class* proxyClass() { return roots().proxy; }

}  // namespace pf
