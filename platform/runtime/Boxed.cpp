/*
 * Gives BoxedValue a runtime class, so that description, equality and copying work on it by
 * message. The first two forward to the C++ object's own methods, and copying retains the same
 * object instead of duplicating it.
 */
#include "platform/runtime/Boxed.h"

#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Class* BoxedValue::runtimeClass() {
  static Class* cls =
      ClassBuilder("PFBoxedValue")
          .native<BoxedValue>()
          .method(msg::NSObject::description, [](BoxedValue* self, Sel) { return self->text(); })
          .method(msg::NSObject::isEqual,
                  [](BoxedValue* self, Sel, const Id& other) {
                    // The cast gives null for nil or any other kind of object, which then compares
                    // unequal.
                    auto* boxed = dynamic_cast<const BoxedValue*>(other.get());
                    return boxed && self->equals(*boxed);
                  })
          .method(msg::NSObject::copyWithZone, [](BoxedValue* self, Sel, void*) -> Id { return retain(self); })
          .build();
  return cls;
}

}  // namespace pf
