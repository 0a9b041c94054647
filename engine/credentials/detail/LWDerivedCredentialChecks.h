#pragma once

// Small checks on the host app's objects for the derived-credential classes.

#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/RootMessages.h"

// Whether OBJECT (nil answers NO) is of CLS or a subclass, asked by message.
inline bool lwIsKindOf(const pf::Id& object, pf::Class* cls) {
  return object && pf::msg::NSObject::isKindOfClass(object, cls);
}

// The name of OBJECT's class ("nil" for nil): what a log line may say about
// an object from the host app, whose description could show key bytes.
inline std::string lwClassNameOf(const pf::Id& object) {
  return pf::classGetName(object ? pf::msg::NSObject::class_(object) : nullptr);
}
