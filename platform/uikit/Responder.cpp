/*
 * Builds the UIResponder runtime class with fixed default answers and no state of its own.
 * Subclasses have to override these methods to take part in a responder chain or to become first
 * responder.
 */
#include "platform/uikit/Responder.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

Class* Responder::runtimeClass() {
  namespace responder = msg::UIResponder;
  // Resigning succeeds by default although becoming first responder fails, so a request to give up
  // the status is not blocked by a plain responder.
  static Class* cls = ClassBuilder("UIResponder")
                          .native<Responder>()
                          .method(responder::nextResponder, [](Responder*, Sel) -> Id { return nullptr; })
                          .method(responder::canBecomeFirstResponder, [](Responder*, Sel) { return false; })
                          .method(responder::becomeFirstResponder, [](Responder*, Sel) { return false; })
                          .method(responder::canResignFirstResponder, [](Responder*, Sel) { return true; })
                          .method(responder::resignFirstResponder, [](Responder*, Sel) { return true; })
                          .method(responder::isFirstResponder, [](Responder*, Sel) { return false; })
                          .method(responder::textInputMode, [](Responder*, Sel) -> Id { return nullptr; })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("UIResponder", &Responder::runtimeClass);

}  // namespace pf
