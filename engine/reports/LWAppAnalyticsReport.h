#pragma once

// The usage report (type id 102): the foreground sessions ended since the
// report was last handed over. A new store's report carries consolidation
// rule 2; after a hand-over the report starts again, empty, with rule 1.

#include <cstdint>

#include "engine/reports/LWReportsProtocol.h"

class LW_EXPORT LWAppAnalyticsReport final : public LWReportsProtocol {
 public:
  // The report of a hand-over: rule 1, no sessions.
  LWAppAnalyticsReport();
  explicit LWAppAnalyticsReport(PBLWReport report);

  static std::int32_t classTypeID();
  static const lwpb::ExtensionOf<lw::wire::PBLWAppAnalyticsReport>& extensionField();
  static PBLWAppAnalyticsReport defaultExtension();
  // A report of this kind with the rule and no sessions.
  static PBLWReport emptyReport(std::int32_t consolidationRule);

  std::int32_t typeID() const override { return classTypeID(); }
  const PBLWReport& reportPB() const override { return report_; }
  bool setReportPB(const PBLWReport& report) override;
  bool supportsReset() const override { return true; }
  void resetReport() override;
  // The recorded sessions that this report lacks are appended.
  void mergeRecorded(const LWReportsProtocol& recorded) override;

  // START in seconds since 1970 (whole seconds are kept), OFFSET in minutes
  // east of GMT, DURATION in seconds.
  void addSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration);
  // The sessions of the report, in the order they were added.
  std::vector<PBLWAppAnalyticsReport_PBLWAppSessionInformation> sessions() const;

 private:
  PBLWReport report_;
};
