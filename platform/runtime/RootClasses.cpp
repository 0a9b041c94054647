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

void add(Class* cls, const char* selector, const Imp* imp) { classAddMethod(cls, sel(selector), imp); }

bool conformsAlongChain(const Class* cls, const Protocol* p) {
  for (const Class* c = cls; c; c = c->superclass())
    if (classConformsToProtocol(c, p)) return true;
  return false;
}

std::string undefinedKeyReason(const Object* self, const char* method, const std::string& key) {
  return "[<" + classGetName(classOf(self)) + " " + pointerText(self) + "> " + method +
         "]: this class is not key value coding-compliant for the key " + key + ".";
}

Id performWithObjects(Object* self, Sel cmd, Sel target, std::initializer_list<Id> args) {
  if (!target) throw Exception(NSInvalidArgumentException, "performSelector: needs a selector");
  const std::span<const Id> objects(args.begin(), args.size());
  Method* m = self->isa()->lookup(target);
  if (!m) {
    detail::ForwardingScope scope;
    Id forwarded = detail::forwardingTarget(self, target);
    if (forwarded) return performWithObjects(forwarded.get(), cmd, target, args);
    return detail::forwardWithObjects(self, target, objects);
  }
  auto result = m->implementation()->invokeWithObjects(self, target, objects);
  if (!result) {
    throw Exception(NSInvalidArgumentException, "performSelector: " + selName(target) +
                                                   " has a signature that objects cannot fill (\"" +
                                                   m->implementation()->typeEncoding() + "\")");
  }
  return *result;
}

// The methods every object answers, on the root class of either hierarchy.
void addCommonInstanceMethods(Class* root, bool proxy) {
  add(root, "class", makeImp<Class*()>([](Object* self, Sel) { return self->isa(); }));
  add(root, "superclass",
      makeImp<Class*()>([](Object* self, Sel) { return classGetSuperclass(classOf(self)); }));
  add(root, "isProxy", makeImp<bool()>([proxy](Object*, Sel) { return proxy; }));
  add(root, "description", makeImp<std::string()>([](Object* self, Sel) {
        return "<" + classGetName(classOf(self)) + ": " + pointerText(self) + ">";
      }));
  add(root, "debugDescription", makeImp<std::string()>([](Object* self, Sel) { return describe(self); }));
  add(root, "isEqual:", makeImp<bool(Id)>([](Object* self, Sel, const Id& other) { return other.get() == self; }));
  add(root, "hash", makeImp<UInteger()>([](Object* self, Sel) { return reinterpret_cast<UInteger>(self); }));
  add(root, "self", makeImp<Id()>([](Object* self, Sel) { return retain(self); }));
  add(root, "respondsToSelector:", makeImp<bool(Sel)>([](Object* self, Sel, Sel s) {
        return s && classRespondsToSelector(self->isa(), s);
      }));
  add(root, "isKindOfClass:", makeImp<bool(Class*)>([](Object* self, Sel, Class* const& cls) {
        return classIsSubclassOf(self->isa(), cls);
      }));
  add(root, "isMemberOfClass:",
      makeImp<bool(Class*)>([](Object* self, Sel, Class* const& cls) { return classOf(self) == cls; }));
  add(root, "conformsToProtocol:", makeImp<bool(Protocol*)>([](Object* self, Sel, Protocol* const& p) {
        return conformsAlongChain(self->isa(), p);
      }));
  add(root, "forwardingTargetForSelector:", makeImp<Id(Sel)>([](Object*, Sel, Sel) { return Id(); }));
  detail::addForwardingMethods(root, proxy);

  Class* meta = root->isa();
  addMethod(root, msg::NSObject::initialize, [](Class*, Sel) {});
  add(meta, "alloc", makeImp<Id()>([](Class* self, Sel) { return classCreateInstance(self); }));
  add(meta, "class", makeImp<Class*()>([](Class* self, Sel) { return self; }));
  add(meta, "superclass", makeImp<Class*()>([](Class* self, Sel) { return self->superclass(); }));
  add(meta, "description", makeImp<std::string()>([](Class* self, Sel) { return self->name(); }));
  add(meta, "instancesRespondToSelector:", makeImp<bool(Sel)>([](Class* self, Sel, Sel s) {
        return s && classRespondsToSelector(self, s);
      }));
  add(meta, "isSubclassOfClass:", makeImp<bool(Class*)>([](Class* self, Sel, Class* const& other) {
        return classIsSubclassOf(self, other);
      }));
  add(meta, "conformsToProtocol:", makeImp<bool(Protocol*)>([](Class* self, Sel, Protocol* const& p) {
        return conformsAlongChain(self, p);
      }));
}

void addObjectMethods(Class* root) {
  add(root, "init", makeImp<Id()>([](Object* self, Sel) { return retain(self); }));
  add(root, "copy", makeImp<Id()>([](Object* self, Sel) {
        static const Sel kCopyWithZone = sel("copyWithZone:");
        return send<Id(void*)>(self, kCopyWithZone, nullptr);
      }));
  add(root, "mutableCopy", makeImp<Id()>([](Object* self, Sel) {
        static const Sel kMutableCopyWithZone = sel("mutableCopyWithZone:");
        return send<Id(void*)>(self, kMutableCopyWithZone, nullptr);
      }));
  add(root, "performSelector:",
      makeImp<Id(Sel)>([](Object* self, Sel cmd, Sel s) { return performWithObjects(self, cmd, s, {}); }));
  add(root, "performSelector:withObject:", makeImp<Id(Sel, Id)>([](Object* self, Sel cmd, Sel s, const Id& a) {
        return performWithObjects(self, cmd, s, {a});
      }));
  add(root, "performSelector:withObject:withObject:",
      makeImp<Id(Sel, Id, Id)>([](Object* self, Sel cmd, Sel s, const Id& a, const Id& b) {
        return performWithObjects(self, cmd, s, {a, b});
      }));

  // Key-value coding, the minimum key-value observing needs: a getter named
  // like the key, or "isKey"; a setter "setKey:"; values that are not
  // objects travel boxed (Boxed.h).
  add(root, "valueForKey:", makeImp<Id(std::string)>([](Object* self, Sel, const std::string& key) -> Id {
        Method* getter = key.empty() ? nullptr : self->isa()->lookup(sel(key));
        if (!getter && !key.empty()) {
          std::string isName = "is" + key;
          isName[2] = static_cast<char>(std::toupper(static_cast<unsigned char>(isName[2])));
          getter = self->isa()->lookup(sel(isName));
        }
        if (!getter) throw Exception(NSUnknownKeyException, undefinedKeyReason(self, "valueForUndefinedKey:", key));
        auto value = getter->implementation()->invokeWithObjects(self, getter->name(), {});
        if (!value) {
          throw Exception(NSInvalidArgumentException, "valueForKey: the getter of " + key +
                                                         " answers a value that cannot be boxed (\"" +
                                                         getter->implementation()->typeEncoding() + "\")");
        }
        return *value;
      }));
  add(root, "valueForKeyPath:", makeImp<Id(std::string)>([](Object* self, Sel, const std::string& keyPath) {
        return valueForKeyPath(self, keyPath);
      }));
  add(root, "setValue:forKey:",
      makeImp<void(Id, std::string)>([](Object* self, Sel, const Id& value, const std::string& key) {
        std::string name = "set" + key + ":";
        if (!key.empty()) name[3] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[3])));
        Method* setter = key.empty() ? nullptr : self->isa()->lookup(sel(name));
        if (!setter) {
          throw Exception(NSUnknownKeyException, undefinedKeyReason(self, "setValue:forUndefinedKey:", key));
        }
        Id arg[] = {value};
        if (!setter->implementation()->invokeWithObjects(self, setter->name(), arg)) {
          throw Exception(NSInvalidArgumentException, "setValue:forKey: the setter of " + key +
                                                         " takes a value that cannot be unboxed (\"" +
                                                         setter->implementation()->typeEncoding() + "\")");
        }
      }));

  // Key-value observing.
  add(root, "addObserver:forKeyPath:options:context:",
      makeImp<void(Id, std::string, UInteger, void*)>(
          [](Object* self, Sel, const Id& observer, const std::string& keyPath, UInteger options, void* context) {
            detail::kvoAddObserver(self, observer, keyPath, options, context);
          }));
  add(root, "removeObserver:forKeyPath:",
      makeImp<void(Id, std::string)>([](Object* self, Sel, const Id& observer, const std::string& keyPath) {
        detail::kvoRemoveObserver(self, observer.get(), keyPath, nullptr);
      }));
  add(root, "removeObserver:forKeyPath:context:",
      makeImp<void(Id, std::string, void*)>(
          [](Object* self, Sel, const Id& observer, const std::string& keyPath, void* context) {
            void* const* wanted = &context;
            detail::kvoRemoveObserver(self, observer.get(), keyPath, wanted);
          }));
  add(root, "observeValueForKeyPath:ofObject:change:context:",
      makeImp<void(std::string, Id, KeyValueChange, void*)>(
          [](Object* self, Sel, const std::string& keyPath, const Id&, const KeyValueChange&, void*) {
            throw Exception(NSInternalInconsistencyException,
                            describe(self) + ": An -observeValueForKeyPath:ofObject:change:context: message was "
                                             "received but not handled.\nKey path: " + keyPath);
          }));
  add(root, "willChangeValueForKey:", makeImp<void(std::string)>([](Object* self, Sel, const std::string& key) {
        detail::kvoWillChange(self, key);
      }));
  add(root, "didChangeValueForKey:", makeImp<void(std::string)>([](Object* self, Sel, const std::string& key) {
        detail::kvoDidChange(self, key);
      }));

  Class* meta = root->isa();
  add(meta, "new", makeImp<Id()>([](Class* self, Sel) {
        static const Sel kInit = sel("init");
        Id object = classCreateInstance(self);
        return send<Id()>(object, kInit);
      }));
  add(meta, "automaticallyNotifiesObserversForKey:",
      makeImp<bool(std::string)>([](Class*, Sel, const std::string&) { return true; }));
}

Protocol* makeRootProtocol() {
  return ProtocolBuilder("NSObject")
      .instanceMethod<Class*()>("class")
      .instanceMethod<Class*()>("superclass")
      .instanceMethod<bool(Id)>("isEqual:")
      .instanceMethod<UInteger()>("hash")
      .instanceMethod<Id()>("self")
      .instanceMethod<bool()>("isProxy")
      .instanceMethod<bool(Class*)>("isKindOfClass:")
      .instanceMethod<bool(Class*)>("isMemberOfClass:")
      .instanceMethod<bool(Protocol*)>("conformsToProtocol:")
      .instanceMethod<bool(Sel)>("respondsToSelector:")
      .instanceMethod<std::string()>("description")
      .instanceMethod<std::string()>("debugDescription", false)
      .instanceMethod<Id(Sel)>("performSelector:")
      .instanceMethod<Id(Sel, Id)>("performSelector:withObject:")
      .instanceMethod<Id(Sel, Id, Id)>("performSelector:withObject:withObject:")
      .build();
}

struct Roots {
  Class* object;
  Class* proxy;
};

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
  static const Roots r = bootstrap();
  return r;
}

}  // namespace

Class* rootClass() { return roots().object; }
Class* proxyClass() { return roots().proxy; }

}  // namespace pf
