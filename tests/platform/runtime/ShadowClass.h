#pragma once

#include "platform/runtime/Runtime.h"

// Makes a generated subclass answer its superclass to `class`, on instances
// and on the class itself, as the SDK's generated subclasses do.
inline void answerSuperclassAsClass(pf::Class* shadow) {
  using namespace pf;
  for (Class* target : {shadow, shadow->isa()}) {
    classAddMethod(target, sel("class"), makeImp<Class*()>([shadow](Object*, Sel) {
                     return send<Class*()>(shadow->superclass(), "class");
                   }));
  }
}
