/*
 * Raises the error for a replacement body nested too deeply on one thread, naming the receiver's
 * class and the message.
 */
#include "platform/runtime/Replacement.h"

#include "platform/runtime/Exception.h"

namespace pf::detail {

void throwReentered(Object* self, Sel cmd) {
  const Class* cls = objectGetClass(self);
  // When the receiver is itself a class, its own class is a metaclass, and the message is labelled
  // "+".
  const bool classSide = cls && cls->isMetaClass();
  throw Exception(NSInternalInconsistencyException,
                  std::string(classSide ? "+[" : "-[") + classGetName(cls) + " " + selName(cmd) +
                      "]: the replacement body re-entered itself " + std::to_string(kReplacementReentryLimit) +
                      " times on one thread; an exchange was undone while the thread was inside it, or the body "
                      "calls itself instead of the original");
}

}  // namespace pf::detail
