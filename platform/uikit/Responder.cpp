#include "platform/uikit/Responder.h"

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace pf {

Class* Responder::runtimeClass() {
  namespace m = msg::UIResponder;
  static Class* cls = ClassBuilder("UIResponder")
                          .native<Responder>()
                          .method(m::nextResponder, [](Responder*, Sel) -> Id { return nullptr; })
                          .method(m::canBecomeFirstResponder, [](Responder*, Sel) { return false; })
                          .method(m::becomeFirstResponder, [](Responder*, Sel) { return false; })
                          .method(m::canResignFirstResponder, [](Responder*, Sel) { return true; })
                          .method(m::resignFirstResponder, [](Responder*, Sel) { return true; })
                          .method(m::isFirstResponder, [](Responder*, Sel) { return false; })
                          .method(m::textInputMode, [](Responder*, Sel) -> Id { return nullptr; })
                          .build();
  return cls;
}

PF_REGISTER_CLASS("UIResponder", &Responder::runtimeClass);

}  // namespace pf
