// Foreground sessions on the virtual clock: their start, length and time
// zone offset as they reach the report store.

#include <gtest/gtest.h>

#include "ReportPeers.h"
#include "engine/reports/LWAppAnalyticsImpl.h"
#include "engine/reports/LWAppReports.h"
#include "platform/dispatch/Clock.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/ProtocPeer.h"

namespace {

constexpr double kStart = 1700000000.25;

struct SessionCase {
  const char* name;
  const char* timeZone;
  double clockStep;  // seconds the clock moves between begin and end
  const char* expected;
};

class AnalyticsTest : public ::testing::TestWithParam<SessionCase> {};

std::vector<std::string> sessionsOf(LWAppReports& store) {
  return reportstest::sessionsIn(lwtest::protocDecodeRaw(store.getReportsDataArray(false).at(0)));
}

TEST_P(AnalyticsTest, EndedSessionReachesTheUsageReport) {
  const SessionCase& c = GetParam();
  lwtest::InProcessApp app;
  ASSERT_TRUE(app.device().setTimeZoneName(c.timeZone).ok());
  pf::Clock::useVirtual(kStart);
  LWAppReports store;
  LWAppAnalyticsImpl analytics;
  analytics.setReportStore(&store);
  analytics.beginSession();
  if (c.clockStep >= 0) {
    pf::Clock::advance(c.clockStep);
  } else {
    pf::Clock::useVirtual(kStart + c.clockStep);  // the clock was set back
  }
  analytics.endSession();
  EXPECT_FALSE(analytics.currentSession());
  EXPECT_EQ(sessionsOf(store), std::vector<std::string>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, AnalyticsTest,
    ::testing::Values(SessionCase{"WholeSecondsEastOfGMT", "Asia/Kolkata", 42.7, "1700000000/42/330"},
                      SessionCase{"OffsetTruncatedWestOfGMT", "America/St_Johns", 5, "1700000000/5/-210"},
                      SessionCase{"ClockSetBackCountsZero", "GMT", -100, "1700000000/0/0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsSessions, EndWithoutBeginAddsNothingAndABeginReplacesAnOpenSession) {
  lwtest::InProcessApp app;
  pf::Clock::useVirtual(kStart);
  LWAppReports store;
  LWAppAnalyticsImpl analytics;
  analytics.setReportStore(&store);
  analytics.endSession();
  EXPECT_TRUE(sessionsOf(store).empty());

  analytics.beginSession();
  pf::Clock::advance(10);
  analytics.beginSession();  // the unfinished one is dropped
  pf::Clock::advance(3);
  analytics.endSession();
  analytics.endSession();  // nothing open any more
  EXPECT_EQ(sessionsOf(store), std::vector<std::string>{"1700000010/3/0"});
}

// The recorder is the runtime class "LWAppAnalytics" and answers its
// messages by selector. Its own list of sessions starts empty and nothing
// fills it: the sessions it records go to the report store. A report made
// from the list is a usage report with rule 2 and no sessions, with or
// without emptying the list.
TEST(AnalyticsRecorder, AnswersItsMessagesAndMakesAReportFromItsOwnList) {
  namespace recorder = lw::msg::LWAppAnalytics;
  lwtest::InProcessApp app;
  pf::Clock::useVirtual(kStart);
  LWAppReports store;
  LWAppAnalyticsImpl analytics;
  analytics.setReportStore(&store);
  pf::Class* cls = pf::lookUpClass("LWAppAnalytics");
  ASSERT_NE(cls, nullptr);
  const pf::Id object = analytics.recorder();
  ASSERT_TRUE(pf::msg::NSObject::isKindOfClass(object, cls));
  EXPECT_TRUE(recorder::sessions(object).empty());

  recorder::beginSession(object);
  pf::Clock::advance(7);
  recorder::endSession(object);
  EXPECT_EQ(sessionsOf(store), std::vector<std::string>{"1700000000/7/0"});
  EXPECT_TRUE(recorder::sessions(object).empty()) << "the session went to the report store only";

  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "emptying the list" : "keeping the list");
    const LWAppAnalyticsReport report = recorder::generateReport(object, empty);
    const std::string decoded = lwtest::protocDecodeRaw(pf::ByteView(report.reportPB().data()));
    EXPECT_EQ(reportstest::typeAndRule(decoded), "102/2") << decoded;
    EXPECT_TRUE(reportstest::sessionsIn(decoded).empty()) << decoded;
    EXPECT_TRUE(recorder::sessions(object).empty());
  }
  EXPECT_EQ(sessionsOf(store), std::vector<std::string>{"1700000000/7/0"}) << "the store's report is untouched";
}

}  // namespace
