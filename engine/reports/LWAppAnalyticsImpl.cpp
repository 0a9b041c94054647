/*
 * Records foreground sessions through runtime messages. LWAppAnalyticsImpl forwards beginSession
 * and endSession to its recorder, whose handlers are the lambdas bound in runtimeClass. Beginning
 * fills currentSession; ending measures it, passes it to the store and empties it. The sessions
 * list is separate from this path and is read by generateReport.
 */
#include "engine/reports/LWAppAnalyticsImpl.h"

#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/i18n/TimeZone.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"

namespace recorder = lw::msg::LWAppAnalytics;

pf::Class* LWAppAnalyticsRecorder::runtimeClass() {
  using Self = LWAppAnalyticsRecorder;
  // Built once, on the first call, and shared by later ones.
  static pf::Class* cls =
      pf::ClassBuilder("LWAppAnalytics")
          .native<Self>()
          .method(recorder::beginSession,
                  [](Self* self, pf::Sel) {
                    self->currentSession =
                        LWAppSession::sessionWithStartTime(pf::Clock::now(), LWAppAnalyticsImpl::localTimeZoneOffset());
                  })
          .method(recorder::endSession,
                  [](Self* self, pf::Sel) {
                    // An end without a begin, or a second end in a row, records nothing.
                    if (!self->currentSession) return;
                    const LWAppSession& session = *self->currentSession;
                    const double elapsed = std::floor(pf::Clock::now() - session.startTime());
                    // Whole seconds, held to 0 through 2147483647 so the cast below cannot
                    // overflow: 12.9 gives 12, while -3.2 floors to -4 and gives 0.
                    const double clamped =
                        std::min(std::max(elapsed, 0.0), double(std::numeric_limits<std::int32_t>::max()));
                    const auto duration = static_cast<std::int32_t>(clamped);
                    if (self->store)
                      self->store->addAnalyticsSession(session.startTime(), session.timeZoneOffset(), duration);
                    // Comes last because session refers into currentSession. Without a store the
                    // session is dropped here too.
                    self->currentSession.reset();
                  })
          .method(recorder::sessions, [](Self* self, pf::Sel) { return self->sessions; })
          .method(recorder::generateReport,
                  [](Self* self, pf::Sel, bool emptySessions) {
                    LWAppAnalyticsReport report(LWAppAnalyticsReport::emptyReport(2));
                    for (const LWAppSession& session : self->sessions)
                      report.addSession(session.startTime(), session.timeZoneOffset(), session.duration());
                    // Emptied after the loop has added the sessions to the report.
                    if (emptySessions) self->sessions.clear();
                    return report;
                  })
          .build();
  return cls;
}

LWAppAnalyticsImpl::LWAppAnalyticsImpl() : recorder_(pf::make<LWAppAnalyticsRecorder>()) {}

std::int32_t LWAppAnalyticsImpl::localTimeZoneOffset() {
  pf::Id zone = pf::msg::NSTimeZone::localTimeZone(pf::TimeZone::runtimeClass());
  // Seconds to minutes: -12600 gives -210.
  return static_cast<std::int32_t>(pf::msg::NSTimeZone::secondsFromGMT(zone) / 60);
}

void LWAppAnalyticsImpl::setReportStore(LWReportStore* store) { recorder_->store = store; }

void LWAppAnalyticsImpl::beginSession() { recorder::beginSession(recorder_); }

void LWAppAnalyticsImpl::endSession() { recorder::endSession(recorder_); }

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("LWAppAnalytics", &LWAppAnalyticsRecorder::runtimeClass);
