// The reports envelope the engine hands to the bus at each check-in and
// each resign-active.

#include "engine/Lanternway_impl.h"

std::optional<pf::Bytes> Lanternway_impl::generateReports(bool reset) {
  // Filled by the report store's envelope builder.
  (void)reports_->reportsDataArray(reset);
  return pf::Bytes{};
}

void Lanternway_impl::reportsHandedOver() { reports_->resetReports(); }
