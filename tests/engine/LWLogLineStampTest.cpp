// A log line's time stamp is the date formatter's text for the line's date,
// whatever lines came before it in the same second.

#include "engine/logging/LWLogLineStamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/i18n/DateFormatter.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/InProcessApp.h"

namespace {

namespace df = pf::msg::NSDateFormatter;

std::string formatterText(double date) {
  pf::Id f = pf::msg::NSObject::new_(pf::DateFormatter::runtimeClass());
  df::setDateFormat(f, std::string("yyyy-MM-dd H:mm:ss.SSS"));
  return df::stringFromDate(f, pf::Date{date});
}

TEST(LogLineStamp, EveryLineHasTheFormattersTextInEachZoneAndLocale) {
  constexpr double kSpring = 1772964000.0;  // 2026-03-08 10:00:00 UTC: Los Angeles moves to summer time
  const std::vector<double> lines = {
      // a burst inside one second, the next second, back again
      kSpring - 2.0, kSpring - 1.999, kSpring - 1.5, kSpring - 1.001, kSpring - 1.0, kSpring - 0.001,
      // across the change of the zone's offset
      kSpring, kSpring + 0.0625, kSpring + 0.999, kSpring - 1.75,
      // before 1970, where whole seconds round down
      -0.25, -0.75, -1.0, -1.5,
      // a second that starts and ends a burst
      1768471445.0, 1768471445.25, 1768471445.999, 1768471446.0};
  struct Case {
    const char* zone;
    const char* locale;
  } cases[] = {{"GMT", "en_US"},
               {"America/Los_Angeles", "en_US"},
               {"Asia/Kolkata", "de_DE"},
               {"America/Los_Angeles", "ar_EG"}};  // digits other than ASCII
  lwtest::InProcessApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.locale);
    ASSERT_TRUE(app.device().setTimeZoneName(c.zone));
    ASSERT_TRUE(app.device().setLocaleIdentifier(c.locale));
    LWLogLineStamp stamp;
    for (double date : lines) EXPECT_EQ(formatterText(date), stamp.text(pf::Date{date})) << std::to_string(date);
  }
}

}  // namespace
