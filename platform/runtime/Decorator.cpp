#include "platform/runtime/Decorator.h"

#include "platform/runtime/RootMessages.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf {

Class* decoratedClassOf(const Object* object) {
  Class* cls = objectGetClass(object);
  while (cls && cls->isKeyValueNotifying()) cls = cls->superclass();
  return cls;
}

Class* allocateDecoratorClass(Class* base, std::string_view name) {
  Class* cls = allocateClassPair(base, name);
  if (!cls) return nullptr;
  // Putting a decorator on an object does not run +initialize again.
  detail::RuntimeAccess::initializeWithSuperclass(cls);
  // Both sides answer what the decorated class answers, so that stacked
  // decorators and key-value observing's subclass all report the original.
  auto original = [cls](Object*, Sel) { return msg::NSObject::meta::class_(cls->superclass()); };
  addMethod(cls, msg::NSObject::class_, original);
  addMethod(cls, msg::NSObject::meta::class_, original);
  return cls;
}

}  // namespace pf
