#pragma once

// Decorating a delegate the way a hook installing a policy does: a
// decorator class per delegate class, set on the object so that it still
// answers its own class, plus a per-view stub object standing in for a
// missing delegate.

#include <functional>
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace lwtest {

// Adds the decorator's methods: DECORATOR is the new class below BASE.
using AddDecoratorMethods = std::function<void(pf::Class* decorator, pf::Class* base)>;

// Puts OBJECT below the decorator "<prefix><its class>" (made on first use
// with ADD); null stays null.
pf::Id decorateWith(const pf::Id& object, const std::string& prefix, const AddDecoratorMethods& add);

// The decorated stub of VIEW under KEY, made on first use.
pf::Id stubDelegateOf(pf::Object* view, const void* key, const std::string& prefix, const AddDecoratorMethods& add);

}  // namespace lwtest
