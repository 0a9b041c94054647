#include "engine/reports/LWAppAnalyticsImpl.h"

#include <cmath>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/i18n/TimeZone.h"

std::int32_t LWAppAnalyticsImpl::localTimeZoneOffset() {
  pf::Id zone = pf::msg::NSTimeZone::localTimeZone(pf::TimeZone::runtimeClass());
  return static_cast<std::int32_t>(pf::msg::NSTimeZone::secondsFromGMT(zone) / 60);
}

void LWAppAnalyticsImpl::beginSession() {
  currentSession_ = LWAppSession::sessionWithStartTime(pf::Clock::now(), localTimeZoneOffset());
}

void LWAppAnalyticsImpl::endSession() {
  if (!currentSession_) return;
  const double elapsed = std::floor(pf::Clock::now() - currentSession_->startTime());
  const double clamped = std::min(std::max(elapsed, 0.0), double(std::numeric_limits<std::int32_t>::max()));
  const auto duration = static_cast<std::int32_t>(clamped);
  if (store_) store_->addAnalyticsSession(currentSession_->startTime(), currentSession_->timeZoneOffset(), duration);
  currentSession_.reset();
}
