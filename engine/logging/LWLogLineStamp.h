#pragma once

// The time stamp at the head of a log file line, "yyyy-MM-dd H:mm:ss.SSS" in
// the device's zone, made by the platform's date formatter.
//
// Lines come in bursts, so the formatter's text is kept for the second it
// was made in and a later line of that second only puts its own milliseconds
// in the last three places. Every text is the formatter's own: when its text
// does not end in the milliseconds as ASCII digits (a locale with other
// digits), each line asks the formatter again. Not thread-safe: its owner
// holds a lock around it.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Date.h"

namespace pf {
class DateFormatter;
}

class LW_EXPORT LWLogLineStamp {
 public:
  LWLogLineStamp();
  std::string text(pf::Date date);

 private:
  std::shared_ptr<pf::DateFormatter> formatter_;
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // of text_, since 1970
  std::string text_;                                                // empty: nothing kept
};
