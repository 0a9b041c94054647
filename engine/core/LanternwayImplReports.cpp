// The reports envelope the engine hands to the bus at each check-in and
// each resign-active: a binary property list array of serialized reports,
// the configurations report, the private report when one is set, the
// version report, then the report store's reports.

#include "engine/core/Lanternway_impl.h"

#include "engine/core/LWLibraryVersion.h"
#include "engine/bus/NSBundle+Lanternway.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/objects/PlistConversion.h"
#include "platform/runtime/Monitor.h"
#include "policy/PBLWSchema.h"

namespace {

constexpr std::int32_t kHandedOverRule = 1;

pf::Bytes wireBytes(const PBLWReport& report) { return pf::Bytes(pf::ByteView(report.data())); }

template <class V>
pf::Bytes envelopeOf(const lwpb::Message<V>& content) {
  PBLWReport_Builder report;
  report->set_type_id(lwpb::Message<V>::extension().fieldNumber());
  report->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule(kHandedOverRule));
  (void)report.setExtension(lwpb::Message<V>::extension(), content);
  return wireBytes(report.buildPartial());
}

// The private property list as a binary list; none when unset or when it
// is not a property list.
std::optional<pf::Bytes> privateReportOf(const pf::Id& privateReport) {
  if (!privateReport) return std::nullopt;
  std::optional<pf::Plist> plist = pf::plistFromObject(privateReport.get());
  std::optional<pf::Bytes> bytes = plist ? plist->write(pf::PlistFormat::Binary) : std::nullopt;
  if (!bytes) return std::nullopt;
  PBLWAppQuorvaneReport_Builder report;
  report->set_plist(bytes->data(), bytes->size());
  return envelopeOf(report.buildPartial());
}

// Every field is set, empty when there is no value (no icon, not wrapped).
pf::Bytes appVersionReportOf(const std::optional<pf::Bytes>& icon, const std::optional<std::string>& wrapperVersion,
                             const std::string& libraryVersion) {
  PBLWAppVersionReport_Builder report;
  report->set_app_name(LWMainBundleInfo::displayName());
  report->set_app_icon(icon ? std::string(reinterpret_cast<const char*>(icon->data()), icon->size()) : std::string());
  report->set_app_short_version(LWMainBundleInfo::shortVersion());
  report->set_app_version(LWMainBundleInfo::version());
  report->set_library_version(libraryVersion);
  report->set_wrapper_version(wrapperVersion.value_or(""));
  return envelopeOf(report.buildPartial());
}

}  // namespace

std::optional<pf::Bytes> Lanternway_impl::generateReports(bool reset) {
  pf::Synchronized guard(this);
  // The store keyed by the first-unlock key cannot be read before the key
  // arrives; in the legacy form it never needs it.
  if (!usingLegacySerialization_ && !LWKeymaster::sharedInstance().haveFirstUnlockKey()) return std::nullopt;
  pf::Plist::Array items;
  items.emplace_back(configurations_->configurationsReport());
  if (std::optional<pf::Bytes> privateReport = privateReportOf(privateReport_)) items.emplace_back(*privateReport);
  items.emplace_back(
      appVersionReportOf(reports_->appIconData(), wrapperVersion_, lw::msg::Lanternway_impl::version(runtimeClass())));
  for (pf::Bytes& report : reports_->reportsDataArray(reset)) items.emplace_back(std::move(report));
  return pf::Plist(std::move(items)).write(pf::PlistFormat::Binary);
}

void Lanternway_impl::reportsHandedOver() { reports_->resetReports(); }
