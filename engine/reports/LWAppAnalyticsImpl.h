#pragma once

// The foreground-session recorder, the runtime class "LWAppAnalytics": a
// session opens when the app becomes active and closes when it resigns
// active or checks in; the closed session goes into the usage report of the
// engine's report store. Time is the platform clock's; a clock set back
// gives a length of 0.
//
// The recorder also has a list of sessions of its own, which nothing fills,
// and makes a usage report of that list on request (generateReport:).
//
// LWAppAnalyticsImpl is the engine's companion: it owns one recorder and
// sends it its messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/interfaces/LWEngineCompanions.h"
#include "engine/reports/LWAppAnalyticsReport.h"
#include "engine/reports/LWAppSession.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {
class Class;
}

// The recorder's state.
class LW_EXPORT LWAppAnalyticsRecorder : public pf::Object {
 public:
  static pf::Class* runtimeClass();

  LWReportStore* store = nullptr;  // the engine owns both; the store outlives this
  std::optional<LWAppSession> currentSession;
  std::vector<LWAppSession> sessions;
};

namespace lw::msg::LWAppAnalytics {
// Opens a session now; an unfinished one is dropped.
inline constinit const pf::Message<void()> beginSession{"beginSession"};
// Closes the open session into the report store's usage report.
inline constinit const pf::Message<void()> endSession{"endSession"};
// The recorder's own list, in the order added.
inline constinit const pf::Message<std::vector<LWAppSession>()> sessions{"sessions"};
// A usage report (rule 2) of the recorder's own list; with YES the list is
// emptied afterwards.
inline constinit const pf::Message<LWAppAnalyticsReport(bool emptySessions)> generateReport{"generateReport:"};
}  // namespace lw::msg::LWAppAnalytics

class LW_EXPORT LWAppAnalyticsImpl final : public LWAppAnalytics {
 public:
  LWAppAnalyticsImpl();

  void setReportStore(LWReportStore* store) override;
  void beginSession() override;
  void endSession() override;

  const std::optional<LWAppSession>& currentSession() const { return recorder_->currentSession; }
  // The recorder object, an "LWAppAnalytics".
  pf::Id recorder() const { return recorder_; }
  // Minutes east of GMT of the local time zone now, truncated toward zero.
  static std::int32_t localTimeZoneOffset();

 private:
  std::shared_ptr<LWAppAnalyticsRecorder> recorder_;
};
