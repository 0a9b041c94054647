#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/Export.h"

namespace pf {

// The parts joined in order. Out of line on purpose: inlined where GCC 12
// sees the parts' lengths (type names, literals), its -O3 object-size
// checks report appends to the result as overflows that cannot happen.
PF_EXPORT std::string concat(std::initializer_list<std::string_view> parts);

}  // namespace pf
