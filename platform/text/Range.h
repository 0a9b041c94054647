#pragma once

#include <limits>

#include "platform/base/Export.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

// The OS's range of text: a location and a length in UTF-16 code units, as
// the OS's strings count them.
struct PF_EXPORT Range {
  UInteger location = 0;
  UInteger length = 0;
  constexpr UInteger end() const { return location + length; }
  friend constexpr bool operator==(const Range&, const Range&) = default;
};

// The location of a range that found nothing.
inline constexpr UInteger NSNotFound = static_cast<UInteger>(std::numeric_limits<long>::max());

template <>
struct TypeEncoding<Range> {
  static std::string get() { return "{_NSRange=QQ}"; }
};

}  // namespace pf
