#pragma once

#include "platform/runtime/Runtime.h"

// Makes a generated subclass answer its superclass to `class`, on instances
// and on the class itself, as the SDK's generated subclasses do.
inline void answerSuperclassAsClass(pf::Class* shadow) {
  using namespace pf;
  auto superclassAnswer = [shadow](Object*, Sel) { return msg::NSObject::meta::class_(shadow->superclass()); };
  addMethod(shadow, msg::NSObject::class_, superclassAnswer);
  addMethod(shadow, msg::NSObject::meta::class_, superclassAnswer);
}
