/*
 * Formats log dates and reuses the last formatter text within a second. A call to text splits the
 * date into a second and milliseconds, then either patches a copy of text_ or asks formatter_ and
 * stores second_ and text_ as a pair for later calls.
 */
#include "engine/logging/LWLogLineStamp.h"

#include <cmath>

#include "platform/i18n/DateFormatter.h"

namespace {

constexpr const char* kLinePattern = "yyyy-MM-dd H:mm:ss.SSS";

// DATE in whole milliseconds, as the formatter counts them.
std::int64_t millisecondsOf(pf::Date date) {
  // Floor, not truncation, so dates before 1970 also round down: -0.0005 s becomes -1 ms.
  return static_cast<std::int64_t>(std::floor(date.secondsSince1970 * 1000.0));
}

// Rounds down where C++ division truncates: -1 / 1000 is 0, corrected to -1, so text gets 999
// milliseconds and not a negative count.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whether TEXT ends in MILLIS (0 to 999) as three ASCII digits.
bool endsInMilliseconds(const std::string& text, std::int64_t millis) {
  if (text.size() < 3) return false;
  const char* end = text.data() + text.size() - 3;
  return end[0] == '0' + millis / 100 && end[1] == '0' + millis / 10 % 10 && end[2] == '0' + millis % 10;
}

}  // namespace

LWLogLineStamp::LWLogLineStamp() : formatter_(pf::make<pf::DateFormatter>()) {
  pf::msg::NSDateFormatter::setDateFormat(formatter_, std::string(kLinePattern));
}

std::string LWLogLineStamp::text(pf::Date date) {
  const double seconds = date.secondsSince1970;
  // Far outside the range of a 64-bit count: the formatter alone.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9e15) {
    text_.clear();
    return pf::msg::NSDateFormatter::stringFromDate(formatter_, date);
  }
  // The check above bounds the product at 9e18, below the 64-bit limit of about 9.22e18.
  const std::int64_t total = millisecondsOf(date);
  const std::int64_t second = floorDiv(total, 1000);
  const std::int64_t millis = total - second * 1000;
  if (second == second_ && !text_.empty()) {
    std::string text = text_;
    // At least three characters are there, since endsInMilliseconds passed before text_ was kept.
    char* end = text.data() + text.size() - 3;
    end[0] = static_cast<char>('0' + millis / 100);
    end[1] = static_cast<char>('0' + millis / 10 % 10);
    end[2] = static_cast<char>('0' + millis % 10);
    return text;
  }
  std::string text = pf::msg::NSDateFormatter::stringFromDate(formatter_, date);
  second_ = second;
  text_ = endsInMilliseconds(text, millis) ? text : std::string();
  return text;
}
