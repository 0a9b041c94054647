#pragma once

#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

// Foundation's NSRange: a span of UTF-16 units of a text.
struct PF_EXPORT NSRange {
  UInteger location = 0;
  UInteger length = 0;
  bool operator==(const NSRange&) const = default;
};

template <>
struct TypeEncoding<NSRange> {
  static std::string get() { return "{_NSRange=QQ}"; }
};

}  // namespace pf
