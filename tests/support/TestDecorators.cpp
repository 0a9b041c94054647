/*
 * Swaps an object's class for a decorator made on demand below it, and keeps one decorated stub
 * per view and key.
 */
#include "tests/support/TestDecorators.h"

#include "platform/runtime/Associated.h"
#include "platform/runtime/Decorator.h"

namespace lwtest {

pf::Id decorateWith(const pf::Id& object, const std::string& prefix, const AddDecoratorMethods& add) {
  if (!object) return object;
  pf::Class* base = pf::decoratedClassOf(object.get());
  // Without this check a second call would stack a decorator on the decorator.
  if (pf::classGetName(base).starts_with(prefix)) return object;  // decorated already
  std::string name = prefix + pf::classGetName(base);
  pf::Class* decorator = pf::lookUpClass(name);
  if (!decorator) {
    decorator = pf::allocateDecoratorClass(base, name);
    // Methods are added before registration, so a later lookup by name finds the class complete.
    add(decorator, base);
    pf::registerClassPair(decorator);
  }
  pf::objectSetClass(object.get(), decorator);
  return object;
}

pf::Id stubDelegateOf(pf::Object* view, const void* key, const std::string& prefix, const AddDecoratorMethods& add) {
  pf::Id stub = pf::getAssociatedObject(view, key);
  if (!stub) {
    stub = decorateWith(pf::make<pf::Object>(), prefix, add);
    pf::setAssociatedObject(view, key, stub, pf::AssociationPolicy::RetainNonatomic);
  }
  return stub;
}

}  // namespace lwtest
