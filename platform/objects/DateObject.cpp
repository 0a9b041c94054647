/*
 * Registers the date class with the runtime and gives its messages their bodies. The class methods
 * and the decoder build DateObject instances around a Date, and the other methods read that value
 * back through date(). Nothing changes a date after construction, so a copy is the same object
 * retained. isEqual: forwards to isEqualToDate: by message, so replacing the latter changes both.
 */
#include "platform/objects/DateObject.h"

#include <cmath>
#include <ctime>
#include <functional>

#include "platform/dispatch/Clock.h"
#include "platform/objects/Coder.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// "2001-01-01 00:00:00 +0000", as the OS describes a date.
std::string describeDate(Date date) {
  // Rounds down, not toward zero as the cast below would: -0.5 becomes -1 and prints 1969-12-31
  // 23:59:59, not 1970-01-01 00:00:00.
  double seconds = std::floor(date.secondsSince1970);
  // Must come before the cast, because converting NaN, an infinity or an out-of-range double to an
  // integer is undefined.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 253402300799.0) return "<invalid date>";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "<invalid date>";
  // The bound above keeps the year to four digits and perhaps a sign, so the text takes at most 26
  // characters and its terminator fits.
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buffer;
}

}  // namespace

DateObject::~DateObject() = default;

Id makeDate(Date date) { return make<DateObject>(date); }

Class* DateObject::runtimeClass() {
  // Built on the first call and kept for the life of the process.
  static Class* cls =
      ClassBuilder("NSDate")
          .native<DateObject>()
          .protocol(secureCodingProtocol())
          .method(msg::NSDate::date, [](Class* cls, Sel) -> Id { return makeOf<DateObject>(cls, Clock::date()); })
          .method(msg::NSDate::dateWithTimeIntervalSince1970,
                  [](Class* cls, Sel, double s) -> Id {
                    // Uses the receiving class, so a subclass sent this message answers its own
                    // kind.
                    return makeOf<DateObject>(cls, Date::fromTimeIntervalSince1970(s));
                  })
          .method(msg::NSDate::dateWithTimeIntervalSinceReferenceDate,
                  [](Class* cls, Sel, double s) -> Id {
                    return makeOf<DateObject>(cls, Date::fromTimeIntervalSinceReferenceDate(s));
                  })
          .method(msg::NSDate::timeIntervalSince1970,
                  [](DateObject* self, Sel) { return self->date().timeIntervalSince1970(); })
          .method(msg::NSDate::timeIntervalSinceReferenceDate,
                  [](DateObject* self, Sel) { return self->date().timeIntervalSinceReferenceDate(); })
          .method(msg::NSDate::isEqualToDate,
                  [](DateObject* self, Sel, const Id& other) {
                    const auto* date = objectAs<DateObject>(other.get());
                    return date && date->date() == self->date();
                  })
          .method(msg::NSObject::isEqual,
                  [](DateObject* self, Sel, const Id& other) { return msg::NSDate::isEqualToDate(self, other); })
          .method(msg::NSObject::hash,
                  [](DateObject* self, Sel) -> UInteger { return std::hash<double>{}(self->date().secondsSince1970); })
          .method(msg::NSObject::description, [](DateObject* self, Sel) { return describeDate(self->date()); })
          .method(msg::NSObject::copyWithZone, [](DateObject* self, Sel, void*) { return retain(self); })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder,
                  [](DateObject* self, Sel, const Id& coder) {
                    // The decoder reads the same key and counts from the same reference date;
                    // change both together or archived dates shift.
                    msg::NSCoder::encodeDoubleForKey(coder, self->date().timeIntervalSinceReferenceDate(), "NS.time");
                  })
          .method(msg::NSCoding::initWithCoder,
                  [](DateObject* self, Sel, const Id& coder) -> Id {
                    // Without this check an archive lacking the key could not be told from one
                    // holding a real interval.
                    if (!msg::NSCoder::containsValueForKey(coder, "NS.time")) return nullptr;
                    double s = msg::NSCoder::decodeDoubleForKey(coder, "NS.time");
                    // The receiver has no setter to fill, so a new object of its class is answered
                    // instead.
                    return makeOf<DateObject>(classOf(self), Date::fromTimeIntervalSinceReferenceDate(s));
                  })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSDate", &DateObject::runtimeClass);

}  // namespace pf
