#pragma once

#include <string>

#include "platform/runtime/TypeEncoding.h"

namespace pf {

// Foundation's NSRange: a span of UTF-16 units of a text.
struct NSRange {
  UInteger location = 0;
  UInteger length = 0;
  bool operator==(const NSRange&) const = default;
};

template <>
struct TypeEncoding<NSRange> {
  static std::string get() { return "{_NSRange=QQ}"; }
};

}  // namespace pf
