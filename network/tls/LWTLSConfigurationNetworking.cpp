/*
 * Finds which Client TLS entries cover a host and adds that lookup as a method to the
 * LWTLSConfiguration runtime class. The lookup flattens the domain patterns of the entries into
 * one list, has them compiled through LWNetworkConfigHelper, then walks the results back to copies
 * of the owning entries. Load code runs the installer, and a once flag makes later calls do
 * nothing.
 */
#include "network/tls/LWTLSConfigurationNetworking.h"

#include <mutex>

#include "base/LWLog.h"
#include "network/tunnel/LWNetworkConfigHelper.h"
#include "platform/runtime/LoadCode.h"
#include "platform/runtime/Runtime.h"
#include "policy/Configurations/LWTLSConfiguration.h"

namespace {

// Only the address of this constant is used, as the key handed over with the configuration; its
// value plays no part.
const char kCompiledDomainsKey = 0;

pf::Plist entriesOf(const pf::Id& configuration) {
  return configuration ? lw::msg::LWTLSConfiguration::entries(configuration) : pf::Plist();
}

}  // namespace

bool LWTLSConfigurationNetworking::hasEntries(const pf::Id& configuration) {
  const pf::Plist entries = entriesOf(configuration);
  const pf::Plist::Array* list = entries.asArray();
  return list && !list->empty();
}

namespace {

std::optional<std::vector<pf::PlistDictionary>> getTLSEntriesForDomainName(const pf::Id& configuration,
                                                                           const std::optional<std::string>& host) {
  static const char* kCaller = "-[LWTLSConfiguration(LWNetworking) getTLSEntriesForDomainName:]";
  if (!host) return std::nullopt;
  const pf::Plist entries = entriesOf(configuration);
  const pf::Plist::Array* list = entries.asArray();
  if (!list || list->empty()) {
    LWLog::lwLogAtLevel(LWLogLevelDebug, "(%s) No Client tls rule found in the Client TLS config.", kCaller);
    return std::nullopt;
  }
  // Every entry's patterns in one list, compiled once; OWNERS maps each
  // pattern back to its entry.
  std::vector<std::string> patterns;
  std::vector<std::size_t> owners;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const pf::PlistDictionary* entry = (*list)[i].asDictionary();
    const pf::Plist* domains = entry ? entry->find(kLWTLSDomainNamesListKey) : nullptr;
    if (!domains || !domains->asArray()) continue;
    for (const pf::Plist& domain : *domains->asArray()) {
      // A domain that is not a string still takes a slot, as an empty pattern, so patterns and
      // owners keep the same length and index.
      patterns.push_back(domain.asString() ? *domain.asString() : std::string());
      owners.push_back(i);
    }
  }
  std::vector<pf::Id> compiled =
      LWNetworkConfigHelper::compiledPatternsFor(configuration, &kCompiledDomainsKey, patterns, kCaller);
  std::vector<pf::PlistDictionary> covering;
  // No entry has this index, so the first match is never taken for a repeat. Owners never
  // decrease, so comparing with the last one adds an entry once: with owners {0, 0, 1} and every
  // pattern matching, pattern 1 is skipped and entries 0 and 1 are returned in order.
  std::size_t last = list->size();
  for (std::size_t p = 0; p < compiled.size() && p < owners.size(); ++p) {
    if (owners[p] == last || !LWNetworkConfigHelper::patternCoversHost(compiled[p], *host)) continue;
    last = owners[p];
    covering.push_back(*(*list)[owners[p]].asDictionary());
  }
  if (covering.empty()) return std::nullopt;
  return covering;
}

void installTLSConfigurationNetworking() {
  pf::addMethod(LWTLSConfiguration::runtimeClass(),
                lw::msg::LWTLSConfiguration_LWNetworking::getTLSEntriesForDomainName,
                [](pf::Object* self, pf::Sel, const std::optional<std::string>& host) {
                  return getTLSEntriesForDomainName(pf::retain(self), host);
                });
}

}  // namespace

void lwInstallTLSConfigurationNetworking() {
  static std::once_flag once;
  std::call_once(once, installTLSConfigurationNetworking);
}

PF_LOAD_CODE(LWTLSConfigurationNetworking) { lwInstallTLSConfigurationNetworking(); }
