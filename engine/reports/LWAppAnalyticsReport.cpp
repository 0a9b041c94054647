/*
 * Keeps the usage report as one protobuf message with its sessions inside an extension. Reading
 * fetches the extension from report_; adding a session rebuilds both the extension and the message
 * and replaces report_. The constructors and resetReport start from emptyReport, and mergeRecorded
 * appends through addSession.
 */
#include "engine/reports/LWAppAnalyticsReport.h"

#include <cmath>

#include "base/LWLog.h"

namespace {
constexpr std::int32_t kRuleAfterHandOver = 1;
}

LWAppAnalyticsReport::LWAppAnalyticsReport() : report_(emptyReport(kRuleAfterHandOver)) {}

// The empty report stands if setReportPB refuses the argument, so report_ carries the extension
// either way.
LWAppAnalyticsReport::LWAppAnalyticsReport(PBLWReport report) : report_(emptyReport(kRuleAfterHandOver)) {
  setReportPB(report);
}

std::int32_t LWAppAnalyticsReport::classTypeID() { return extensionField().fieldNumber(); }

const lwpb::ExtensionOf<lw::wire::PBLWAppAnalyticsReport>& LWAppAnalyticsReport::extensionField() {
  return PBLWAppAnalyticsReport::extension();
}

PBLWAppAnalyticsReport LWAppAnalyticsReport::defaultExtension() { return PBLWAppAnalyticsReport(); }

PBLWReport LWAppAnalyticsReport::emptyReport(std::int32_t consolidationRule) {
  // The extension is set even with no sessions, because setReportPB refuses a report without it.
  PBLWReport_Builder report;
  report->set_type_id(classTypeID());
  report->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule(consolidationRule));
  (void)report.setExtension(extensionField(), defaultExtension());
  return report.buildPartial();
}

bool LWAppAnalyticsReport::setReportPB(const PBLWReport& report) {
  if (!report.hasExtension(extensionField())) {
    LWLog::lwLogAtLevel(LWLogLevelError, "Internal error: Set incorrect extension type in %s",
                        "LWAppAnalyticsReport.cpp");
    // On refusal report_ stays as it was.
    return false;
  }
  report_ = report;
  return true;
}

void LWAppAnalyticsReport::resetReport() { report_ = emptyReport(kRuleAfterHandOver); }

void LWAppAnalyticsReport::addSession(double startTime, std::int32_t timeZoneOffset, std::int32_t duration) {
  PBLWAppAnalyticsReport_PBLWAppSessionInformation_Builder session;
  // A start of 1700000000.9 is kept as 1700000000.
  session->set_session_start_time(static_cast<std::int64_t>(std::floor(startTime)));
  session->set_session_duration_secs(duration);
  session->set_timezone_offset(timeZoneOffset);

  pf::Result<PBLWAppAnalyticsReport> current = report_.getExtension(extensionField());
  // Starting from the current extension keeps the earlier sessions; one that cannot be read is
  // replaced by a new one.
  PBLWAppAnalyticsReport_Builder analytics =
      current ? PBLWAppAnalyticsReport::builderWithPrototype(*current) : PBLWAppAnalyticsReport_Builder();
  analytics->add_sessions()->CopyFrom(session.buildPartial().pb());

  // Built from report_ so that the type id and consolidation rule survive.
  PBLWReport_Builder report = PBLWReport::builderWithPrototype(report_);
  (void)report.setExtension(extensionField(), analytics.buildPartial());
  report_ = report.buildPartial();
}

std::vector<PBLWAppAnalyticsReport_PBLWAppSessionInformation> LWAppAnalyticsReport::sessions() const {
  std::vector<PBLWAppAnalyticsReport_PBLWAppSessionInformation> out;
  pf::Result<PBLWAppAnalyticsReport> analytics = report_.getExtension(extensionField());
  if (!analytics) return out;
  for (int i = 0; i < (*analytics)->sessions_size(); ++i) {
    if (auto session = analytics->at((*analytics)->sessions(), i)) out.push_back(*session);
  }
  return out;
}

void LWAppAnalyticsReport::mergeRecorded(const LWReportsProtocol& recorded) {
  const auto* other = dynamic_cast<const LWAppAnalyticsReport*>(&recorded);
  if (!other) return;
  // Taken before the loop, so recorded sessions are compared with what was here at the start and
  // not with each other: with A here and A, B, B recorded, the result is A, B, B.
  const auto kept = sessions();
  for (const auto& session : other->sessions()) {
    bool known = false;
    for (const auto& mine : kept) known = known || mine == session;
    if (!known)
      addSession(static_cast<double>(session->session_start_time()), session->timezone_offset(),
                 session->session_duration_secs());
  }
}
