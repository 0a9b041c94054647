#include "platform/runtime/Boxed.h"

#include "platform/runtime/ClassBuilder.h"

namespace pf {

Class* BoxedValue::runtimeClass() {
  static Class* cls =
      ClassBuilder("PFBoxedValue")
          .native<BoxedValue>()
          .instanceMethod("description", [](BoxedValue* self, Sel) { return self->text(); })
          .instanceMethod("isEqual:",
                          [](BoxedValue* self, Sel, const Id& other) {
                            auto* boxed = dynamic_cast<const BoxedValue*>(other.get());
                            return boxed && self->equals(*boxed);
                          })
          .instanceMethod("copyWithZone:", [](BoxedValue* self, Sel, void*) { return retain(self); })
          .build();
  return cls;
}

}  // namespace pf
