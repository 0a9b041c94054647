#pragma once

#include <string>

#include "platform/runtime/Object.h"

namespace pf::detail {

// The OS's description of a collection element at nesting LEVEL: arrays as
// "( ... )", dictionaries as "{ key = value; }", strings quoted when they
// hold more than letters, digits and "_.$/", others by their description.
std::string describeNested(const Object* object, int level);

}  // namespace pf::detail
