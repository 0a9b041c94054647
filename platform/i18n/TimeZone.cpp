/*
 * Wraps an ICU time zone together with the name it was asked for by. The class messages make zones
 * through zoneNamed(), which allocates one, GMT at first, and lets setName() put the wanted ICU
 * zone in its place or refuse the name. Offset, daylight saving and abbreviation are then worked
 * out by ICU for a given date; the messages without a date take it from Clock::date().
 */
#include "platform/i18n/TimeZone.h"

#include <unicode/smpdtfmt.h>

#include <cstdio>
#include <cstdlib>

#include "platform/app/AppProcess.h"
#include "platform/dispatch/Clock.h"
#include "platform/i18n/detail/IcuZone.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/text/detail/IcuText.h"

namespace pf {
namespace {

namespace tz = msg::NSTimeZone;

UDate icuDate(Date date) { return date.secondsSince1970 * 1000.0; }

std::string deviceZoneName() {
  AppProcess* app = AppProcess::current();
  return app ? app->device().timeZoneName() : "GMT";
}

// Nil when the allocation gives no TimeZone or setName() refuses the name, so an unknown name does
// not end up as a GMT zone.
Id zoneNamed(Class* cls, const std::string& name) {
  auto zone = objectAs<TimeZone>(msg::NSObject::alloc(cls));
  return zone && zone->setName(name) ? zone : nullptr;
}

// The OS's name of a fixed offset: "GMT+0530", "GMT-0800", "GMT".
std::string offsetName(Integer seconds) {
  if (seconds == 0) return "GMT";
  // The sign is dropped here and taken from `seconds` below, so that minutes and hours divide as
  // positive numbers. 19800 gives 330 minutes and "GMT+0530", -28800 gives 480 and "GMT-0800".
  // Seconds beyond a whole minute are lost.
  long minutes = std::labs(seconds) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "GMT%c%02ld%02ld", seconds < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  return text;
}

}  // namespace

// GMT until a name is set, so a bare allocated zone answers sensibly.
TimeZone::TimeZone() : name_("GMT"), zone_(std::make_unique<detail::IcuZone>()) {
  // ICU owns the zone getGMT() returns, so a copy is taken for zone_ to own and delete.
  zone_->zone.reset(icu::TimeZone::getGMT()->clone());
}
TimeZone::~TimeZone() = default;

bool TimeZone::setName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icutext::fromUTF8(name)));
  icu::UnicodeString id;
  // For a name it does not know ICU returns a zone with the "unknown" ID, which behaves like GMT,
  // rather than null; the ID has to be compared to notice. Both members are assigned after this
  // check, so a refused name leaves the zone as it was.
  if (!zone || zone->getID(id) == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return false;
  // Keeps the name as given, where ICU may rewrite the ID of a fixed offset ("GMT+0530" to
  // "GMT+05:30").
  name_ = name;
  zone_->zone = std::move(zone);
  return true;
}

Integer TimeZone::secondsFromGMT(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  // `false` says that the date is a UTC instant, not local wall time. ICU answers the standard
  // offset and the daylight saving part apart, in milliseconds: New York in summer has -18000000
  // and 3600000, together -14400 seconds.
  zone_->zone->getOffset(icuDate(date), false, raw, dst, status);
  return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  zone_->zone->getOffset(icuDate(date), false, raw, dst, status);
  // The daylight saving part alone decides; a failed lookup counts as no daylight saving time.
  return U_SUCCESS(status) && dst != 0;
}

std::string TimeZone::abbreviation(Date date) const {
  UErrorCode status = U_ZERO_ERROR;
  // "z" is ICU's short zone name, and the fixed en_US locale keeps the device's language out of
  // it. It depends on the date: New York gives "EST" in winter and "EDT" in summer.
  icu::SimpleDateFormat format(icu::UnicodeString("z"), icu::Locale("en_US"), status);
  if (U_FAILURE(status)) return name_;
  format.setTimeZone(*zone_->zone);
  icu::UnicodeString out;
  format.format(icuDate(date), out);
  return icutext::toUTF8(out);
}

std::shared_ptr<TimeZone> TimeZone::system() { return objectAs<TimeZone>(tz::systemTimeZone(runtimeClass())); }

Class* TimeZone::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSTimeZone")
          .native<TimeZone>()
          .method(tz::systemTimeZone,
                  [](Class* cls, Sel) -> Id {
                    // The device's setting is read at each message; a zone made earlier keeps the
                    // one it was given.
                    Id zone = zoneNamed(cls, deviceZoneName());
                    return zone ? zone : zoneNamed(cls, "GMT");  // an unknown setting falls back, as the OS does
                  })
          .method(tz::localTimeZone, [](Class* cls, Sel) { return tz::systemTimeZone(cls); })
          .method(tz::defaultTimeZone, [](Class* cls, Sel) { return tz::systemTimeZone(cls); })
          .method(tz::timeZoneWithName, [](Class* cls, Sel, const std::string& name) { return zoneNamed(cls, name); })
          .method(tz::timeZoneForSecondsFromGMT,
                  [](Class* cls, Sel, Integer seconds) -> Id {
                    // Both ends are excluded: 64800 (18 hours) gives nil, while 64740 still gives
                    // "GMT+1759".
                    if (seconds <= -18 * 3600 || seconds >= 18 * 3600) return nullptr;
                    return zoneNamed(cls, offsetName(seconds));
                  })
          .method(tz::name, [](TimeZone* self, Sel) { return self->name(); })
          .method(tz::abbreviation, [](TimeZone* self, Sel) { return tz::abbreviationForDate(self, Clock::date()); })
          .method(tz::abbreviationForDate, [](TimeZone* self, Sel, const Date& d) { return self->abbreviation(d); })
          .method(tz::secondsFromGMT,
                  [](TimeZone* self, Sel) { return tz::secondsFromGMTForDate(self, Clock::date()); })
          .method(tz::secondsFromGMTForDate, [](TimeZone* self, Sel, const Date& d) { return self->secondsFromGMT(d); })
          .method(tz::isDaylightSavingTime,
                  [](TimeZone* self, Sel) { return self->isDaylightSavingTime(Clock::date()); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSTimeZone", &TimeZone::runtimeClass);

}  // namespace pf
