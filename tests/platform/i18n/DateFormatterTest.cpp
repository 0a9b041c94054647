/*
 * Runs the date formatter, time zones, locale and system values against an in-process app whose
 * device settings the tests change. A test sets the device's zone or locale first and makes its
 * formatter afterwards, because a new formatter picks both up from the device. The first test also
 * moves the virtual clock, then takes each instant to text and back again. The others check that
 * values set on the formatter win, and what happens to texts and zone names that can't be read.
 */
#include "platform/i18n/DateFormatter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/app/Sysctl.h"
#include "platform/dispatch/Clock.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace df = pf::msg::NSDateFormatter;
namespace tz = pf::msg::NSTimeZone;

// Two instants, one in each half of the year, with fractions a double holds
// exactly; the expected texts were worked out with Python's zoneinfo.
constexpr double kWinter = 1768471445.25;  // 2026-01-15 10:04:05.250 UTC
constexpr double kSummer = 1783209598.5;   // 2026-07-04 23:59:58.500 UTC

class DatesOnTheDevice : public ::testing::Test {
 protected:
  // The clock is set through static calls, so a virtual time would outlast the fixture and reach
  // later tests in the process. TearDown also runs after a failed ASSERT.
  void TearDown() override { pf::Clock::useReal(); }
  // Sets nothing but the pattern, so zone and locale stay as taken from the device; change the
  // device before calling this.
  pf::Id formatter(const std::string& pattern) {
    pf::Id f = pf::msg::NSObject::new_(pf::DateFormatter::runtimeClass());
    df::setDateFormat(f, pattern);
    return f;
  }
  // gtest builds a new fixture for each test, and the last test relies on it: it expects GMT
  // before it has set any zone.
  lwtest::InProcessApp app_;
};

TEST_F(DatesOnTheDevice, TheLogPatternsInTwoTimeZonesOnTheVirtualClock) {
  struct Case {
    const char* zone;
    double date;
    const char* stamp;     // "yyyy-MM-dd H:mm:ss.SSS"
    const char* plain;     // "yyyy-MM-dd HH:mm:ss"
    const char* fileName;  // "yyyy-MM-dd H.mm.ss.SSS"
    // Seconds east of GMT, so 5:30 ahead is 5.5 * 3600 = 19800 and eight hours behind is -28800.
    pf::Integer offset;
    const char* abbreviation;
  } cases[] = {
      {"America/Los_Angeles", kWinter, "2026-01-15 2:04:05.250", "2026-01-15 02:04:05", "2026-01-15 2.04.05.250",
       -28800, "PST"},
      {"America/Los_Angeles", kSummer, "2026-07-04 16:59:58.500", "2026-07-04 16:59:58", "2026-07-04 16.59.58.500",
       -25200, "PDT"},
      {"Asia/Kolkata", kWinter, "2026-01-15 15:34:05.250", "2026-01-15 15:34:05", "2026-01-15 15.34.05.250", 19800,
       "GMT+5:30"},
      {"Asia/Kolkata", kSummer, "2026-07-05 5:29:58.500", "2026-07-05 05:29:58", "2026-07-05 5.29.58.500", 19800,
       "GMT+5:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.stamp);
    ASSERT_TRUE(app_.device().setTimeZoneName(c.zone));
    // Must come before the zone is asked for its offset: Los Angeles gives -28800 at the winter
    // instant and -25200 at the summer one.
    pf::Clock::useVirtual(c.date);

    pf::Id zone = tz::systemTimeZone(pf::TimeZone::runtimeClass());
    EXPECT_EQ(c.zone, tz::name(zone));
    EXPECT_EQ(c.offset, tz::secondsFromGMT(zone));  // at the clock's now
    EXPECT_EQ(c.abbreviation, tz::abbreviation(zone));

    const pf::Date now = pf::Clock::date();
    const std::pair<const char*, const char*> patterns[] = {{"yyyy-MM-dd H:mm:ss.SSS", c.stamp},
                                                            {"yyyy-MM-dd HH:mm:ss", c.plain},
                                                            {"yyyy-MM-dd H.mm.ss.SSS", c.fileName}};
    for (const auto& [pattern, expected] : patterns) {
      pf::Id f = formatter(pattern);  // takes the device's zone
      EXPECT_EQ(expected, df::stringFromDate(f, now)) << pattern;
      auto back = df::dateFromString(f, expected);
      ASSERT_TRUE(back) << pattern;
      // A pattern without SSS loses the fraction, so 1783209598.5 comes back as 1783209598; with
      // SSS the instant returns exactly.
      EXPECT_EQ(std::string(pattern).find("SSS") != std::string::npos ? c.date : std::floor(c.date),
                back->secondsSince1970);
    }
  }
}

TEST_F(DatesOnTheDevice, AZoneSetOnTheFormatterWinsAndAWrongTextIsNil) {
  ASSERT_TRUE(app_.device().setTimeZoneName("America/Los_Angeles"));
  pf::Id f = formatter("yyyy-MM-dd HH:mm:ss");
  // With the device's zone the same instant would read 02:04:05.
  df::setTimeZone(f, tz::timeZoneWithName(pf::TimeZone::runtimeClass(), "UTC"));
  EXPECT_EQ("2026-01-15 10:04:05", df::stringFromDate(f, pf::Date{kWinter}));
  df::setTimeZone(f, tz::timeZoneForSecondsFromGMT(pf::TimeZone::runtimeClass(), 3600));
  EXPECT_EQ("GMT+0100", tz::name(df::timeZone(f)));
  EXPECT_EQ("2026-01-15 11:04:05", df::stringFromDate(f, pf::Date{kWinter}));

  // In order: nothing, no time, text left over after a full match, month 13, a day February lacks
  // (it must not roll into March), and bytes that are not UTF-8.
  for (const char* bad :
       {"", "2026-01-15", "2026-01-15 11:04:05 trailing", "2026-13-15 11:04:05", "2026-02-30 11:04:05", "\xff\xfe"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(df::dateFromString(f, bad));
  }
  EXPECT_FALSE(tz::timeZoneWithName(pf::TimeZone::runtimeClass(), "Mars/Olympus_Mons"));
  EXPECT_FALSE(tz::timeZoneWithName(pf::TimeZone::runtimeClass(), ""));
}

TEST_F(DatesOnTheDevice, TheLocaleFollowsTheDevice) {
  EXPECT_EQ("en_US", pf::msg::NSLocale::localeIdentifier(pf::Locale::current()));
  ASSERT_TRUE(app_.device().setLocaleIdentifier("de_DE"));
  pf::Id f = formatter("EEEE, d. MMMM yyyy");
  df::setTimeZone(f, tz::timeZoneWithName(pf::TimeZone::runtimeClass(), "Europe/Berlin"));
  EXPECT_EQ("de_DE", pf::msg::NSLocale::localeIdentifier(df::locale(f)));
  EXPECT_EQ("Donnerstag, 15. Januar 2026", df::stringFromDate(f, pf::Date{kWinter}));
  // Only the words change with the locale; the order and the dot after the day come from the
  // pattern.
  df::setLocale(f, pf::msg::NSLocale::localeWithLocaleIdentifier(pf::Locale::runtimeClass(), "en_US_POSIX"));
  EXPECT_EQ("Thursday, 15. January 2026", df::stringFromDate(f, pf::Date{kWinter}));
}

TEST_F(DatesOnTheDevice, TheDeviceKeepsItsModelZoneAndRegion) {
  EXPECT_EQ("iPhone15,2", app_.device().hardwareMachine());
  EXPECT_EQ("GMT", app_.device().timeZoneName());
  ASSERT_TRUE(app_.device().setHardwareMachine("iPad13,4"));
  EXPECT_EQ("iPad13,4", pf::sysctlString("hw.machine"));
  EXPECT_EQ(app_.device().systemVersion(), pf::sysctlString("kern.osproductversion"));
  EXPECT_FALSE(pf::sysctlString("hw.nothing"));
  // A name with a line break throws, while an unknown but well-formed one is accepted below.
  EXPECT_THROW(app_.device().setTimeZoneName("a\nb"), std::invalid_argument);
  // An unknown zone on the device reads as GMT, as the OS falls back.
  ASSERT_TRUE(app_.device().setTimeZoneName("Nowhere/Special"));
  EXPECT_EQ("GMT", tz::name(tz::localTimeZone(pf::TimeZone::runtimeClass())));
}

}  // namespace
