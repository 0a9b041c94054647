#pragma once

#include <unicode/timezone.h>

#include <memory>

namespace pf::detail {

// ICU's zone behind an NSTimeZone; never changed after it is set.
struct IcuZone {
  std::unique_ptr<icu::TimeZone> zone;
};

}  // namespace pf::detail
