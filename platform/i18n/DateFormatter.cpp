/*
 * Writes and reads dates with an ICU formatter that is built at first use from the pattern, time
 * zone and locale, and kept. The setters drop it, so the next text() or date() builds it again
 * through formatter(). One mutex guards the settings and the formatter, and is held during the ICU
 * call too, so a setter in another thread cannot free the formatter in use. The runtime class at
 * the end forwards its messages to these methods.
 */
#include "platform/i18n/DateFormatter.h"

#include <unicode/smpdtfmt.h>

#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"
#include "platform/i18n/detail/IcuZone.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/text/detail/IcuText.h"

namespace pf {

namespace detail {
struct IcuDateFormat {
  std::unique_ptr<icu::SimpleDateFormat> format;  // null when the pattern does not compile
};
}  // namespace detail

namespace {
namespace df = msg::NSDateFormatter;
}

DateFormatter::DateFormatter() = default;
// Defined here, where IcuDateFormat is complete: the header just declares it, and unique_ptr needs
// the full type to delete it.
DateFormatter::~DateFormatter() = default;

std::string DateFormatter::format() {
  MutexLock lock(mutex_);
  return pattern_;
}

void DateFormatter::setFormat(std::string pattern) {
  MutexLock lock(mutex_);
  pattern_ = std::move(pattern);
  formatter_.reset();
}

Id DateFormatter::timeZone() {
  MutexLock lock(mutex_);
  // The zone found is stored, so a later change of the device's setting does not show until
  // setTimeZone() clears it. The formatter need not be dropped: formatter() fills in timeZone_
  // before it builds one, so while this is null none exists.
  if (!timeZone_) timeZone_ = TimeZone::system();
  return timeZone_;
}

void DateFormatter::setTimeZone(Id zone) {
  MutexLock lock(mutex_);
  timeZone_ = objectAs<TimeZone>(zone) ? std::move(zone) : nullptr;  // nil: the device's again
  formatter_.reset();
}

Id DateFormatter::locale() {
  MutexLock lock(mutex_);
  if (!locale_) locale_ = Locale::current();
  return locale_;
}

void DateFormatter::setLocale(Id locale) {
  MutexLock lock(mutex_);
  // An object that is no Locale counts as nil, and the next use takes the current locale again.
  locale_ = objectAs<Locale>(locale) ? std::move(locale) : nullptr;
  formatter_.reset();
}

detail::IcuDateFormat& DateFormatter::formatter() {
  if (formatter_) return *formatter_;
  if (!timeZone_) timeZone_ = TimeZone::system();
  if (!locale_) locale_ = Locale::current();
  // Stored before the pattern is tried, so a failure is remembered as well: a pattern that is too
  // long or does not compile leaves format null, and later calls return at the top until a setter
  // resets it.
  formatter_ = std::make_unique<detail::IcuDateFormat>();
  if (pattern_.size() > icutext::kMaxText) return *formatter_;
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale where(objectAs<Locale>(locale_.get())->icuName().c_str());
  auto format = std::make_unique<icu::SimpleDateFormat>(icutext::fromUTF8(pattern_), where, status);
  if (U_FAILURE(status)) return *formatter_;
  format->setTimeZone(*objectAs<TimeZone>(timeZone_.get())->zone().zone);
  // Refuses fields out of range instead of rolling them over: 30 February is an error, not a day
  // in March.
  format->setLenient(false);
  formatter_->format = std::move(format);
  return *formatter_;
}

std::string DateFormatter::text(Date date) {
  MutexLock lock(mutex_);
  auto& f = formatter();
  if (!f.format) return "";
  icu::UnicodeString out;
  // ICU counts in milliseconds since 1970, Date in seconds: 1.5 becomes 1500.0 here, and date()
  // divides by 1000 again.
  f.format->format(date.secondsSince1970 * 1000.0, out);
  return icutext::toUTF8(out);
}

std::optional<Date> DateFormatter::date(const std::string& text) {
  if (text.size() > icutext::kMaxText) return std::nullopt;
  MutexLock lock(mutex_);
  auto& f = formatter();
  if (!f.format) return std::nullopt;
  icu::UnicodeString input = icutext::fromUTF8(text);
  icu::ParsePosition position(0);
  UDate parsed = f.format->parse(input, position);
  // ICU stops at the first character it cannot use and still calls that a success. With
  // "yyyy-MM-dd" the text "2024-01-02x" ends at index 10 of 11 and is refused.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return Date{parsed / 1000.0};
}

Class* DateFormatter::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSDateFormatter")
          .native<DateFormatter>()
          .method(df::dateFormat, [](DateFormatter* self, Sel) { return self->format(); })
          .method(df::setDateFormat, [](DateFormatter* self, Sel, const std::string& p) { self->setFormat(p); })
          .method(df::timeZone, [](DateFormatter* self, Sel) { return self->timeZone(); })
          .method(df::setTimeZone, [](DateFormatter* self, Sel, const Id& zone) { self->setTimeZone(zone); })
          .method(df::locale, [](DateFormatter* self, Sel) { return self->locale(); })
          .method(df::setLocale, [](DateFormatter* self, Sel, const Id& locale) { self->setLocale(locale); })
          .method(df::stringFromDate, [](DateFormatter* self, Sel, const Date& date) { return self->text(date); })
          .method(df::dateFromString,
                  [](DateFormatter* self, Sel, const std::string& text) { return self->date(text); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSDateFormatter", &DateFormatter::runtimeClass);

}  // namespace pf
