/*
 * Supplies the shared null object and its runtime class. The C++ shortcut, the class message and
 * decoding all end at the same static instance, and copying returns the receiver.
 */
#include "platform/objects/Null.h"

#include "platform/objects/Coder.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Null::~Null() = default;

Id nullObject() { return msg::NSNull::null(Null::runtimeClass()); }

// Tests the class, not the address. The isEqual: handler relies on this, and the constant hash
// keeps equal objects hashing alike.
bool isNullObject(const Object* object) { return objectAs<Null>(object) != nullptr; }

Class* Null::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSNull")
          .native<Null>()
          .protocol(secureCodingProtocol())
          .method(msg::NSNull::null,
                  [](Class*, Sel) -> Id {
                    // Created on the first +null and kept by this static for the rest of the run,
                    // so later calls return the same object.
                    static const Id shared = make<Null>();
                    return shared;
                  })
          .method(msg::NSObject::isEqual, [](Null*, Sel, const Id& other) { return isNullObject(other.get()); })
          .method(msg::NSObject::hash, [](Null*, Sel) -> UInteger { return 0x4e756c6c; })
          .method(msg::NSObject::description, [](Null*, Sel) { return std::string("<null>"); })
          .method(msg::NSObject::copyWithZone, [](Null* self, Sel, void*) { return retain(self); })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder, [](Null*, Sel, const Id&) {})
          .method(msg::NSCoding::initWithCoder, [](Null*, Sel, const Id&) { return nullObject(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSNull", &Null::runtimeClass);

}  // namespace pf
