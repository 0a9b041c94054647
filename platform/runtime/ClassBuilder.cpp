/*
 * Backs a chained class definition with one unregistered class: the constructors allocate it, the
 * adders write straight into it, and build() checks its protocols and registers it. The name-based
 * overloads resolve their string first and then delegate, so the null checks sit in one place for
 * each kind of argument.
 */
#include "platform/runtime/ClassBuilder.h"

#include "platform/runtime/Exception.h"
#include "platform/runtime/detail/ProtocolConformance.h"
#include "platform/runtime/detail/RuntimeInternal.h"

namespace pf {

namespace detail {
void bindNative(Class* cls, Id (*allocator)(Class*), bool (*accepts)(const Object*), const char* typeName) {
  RuntimeAccess::setNative(cls, allocator, accepts, typeName);
}
}  // namespace detail

namespace {
Class* superclassNamed(std::string_view name) {
  Class* cls = lookUpClass(name);
  if (!cls) throw Exception(NSInvalidArgumentException, "no class named " + std::string(name));
  return cls;
}
}  // namespace

ClassBuilder::ClassBuilder(std::string_view name) : ClassBuilder(name, rootClass()) {}

ClassBuilder::ClassBuilder(std::string_view name, std::string_view superclassName)
    : ClassBuilder(name, superclassNamed(superclassName)) {}

ClassBuilder::ClassBuilder(std::string_view name, Class* superclass) : cls_(allocateClassPair(superclass, name)) {
  if (!cls_) throw Exception(NSInternalInconsistencyException, "a class named " + std::string(name) + " exists");
}

ClassBuilder& ClassBuilder::addInstance(Sel selector, const Imp* imp) {
  classReplaceMethod(cls_, selector, imp);
  return *this;
}

ClassBuilder& ClassBuilder::addClass(Sel selector, const Imp* imp) {
  // Class methods live on the metaclass, which is the class's own isa; addInstance writes to cls_
  // itself.
  classReplaceMethod(cls_->isa(), selector, imp);
  return *this;
}

ClassBuilder& ClassBuilder::protocol(Protocol* p) {
  if (!p) throw Exception(NSInvalidArgumentException, "class " + cls_->name() + " cannot adopt nil");
  classAddProtocol(cls_, p);
  return *this;
}

ClassBuilder& ClassBuilder::protocol(std::string_view name) {
  Protocol* p = lookUpProtocol(name);
  if (!p) throw Exception(NSInvalidArgumentException, "no protocol named " + std::string(name));
  return protocol(p);
}

Class* ClassBuilder::build() {
  // The check runs before registration, so a class that fails it throws without having been
  // registered by this call.
  detail::checkProtocolConformance(cls_, checkRequired_);
  registerClassPair(cls_);
  return cls_;
}

}  // namespace pf
