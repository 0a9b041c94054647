#pragma once

// The foreground-session recorder: a session opens when the app becomes
// active and closes when it resigns active or checks in; the closed
// session goes into the usage report of the engine's report store. Time
// is the platform clock's; a clock set back gives a length of 0.

#include <cstdint>
#include <optional>

#include "engine/reports/LWAppSession.h"
#include "engine/interfaces/LWEngineCompanions.h"

class LW_EXPORT LWAppAnalyticsImpl final : public LWAppAnalytics {
 public:
  void setReportStore(LWReportStore* store) override { store_ = store; }
  void beginSession() override;
  void endSession() override;

  const std::optional<LWAppSession>& currentSession() const { return currentSession_; }
  // Minutes east of GMT of the local time zone now, truncated toward zero.
  static std::int32_t localTimeZoneOffset();

 private:
  LWReportStore* store_ = nullptr;  // the engine owns both; the store outlives this
  std::optional<LWAppSession> currentSession_;
};
