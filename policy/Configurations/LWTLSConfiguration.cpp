/*
 * Turns the client TLS payload into a property-list array of certificates with their domain names,
 * plus a flag for falling back to system validation. derive computes both, and the entries and
 * useSystemFallback messages hand them out. A new policy is acknowledged internally and is not
 * sent to the host app.
 */
#include "policy/Configurations/LWTLSConfiguration.h"

#include "policy/detail/LWHostNotice.h"

void LWTLSConfiguration::derive(const PBLWConfiguration&) {
  const PBLWClientTLSConfiguration policy = tlsConfigPolicy();
  pf::Plist::Array entries;
  for (const auto& entry : policy->client_tls_entries()) {
    // An entry needs a cert tag and at least one domain; of three entries, one without domains,
    // two are kept.
    if (!entry.has_cert_tag() || entry.domain_names().empty()) continue;
    pf::Plist::Array domains;
    for (const std::string& domain : entry.domain_names()) domains.push_back(pf::Plist(domain));
    entries.push_back(
        pf::Plist(pf::PlistDictionary{{kLWTLSServerCertKey, pf::Plist(pf::Bytes(pf::ByteView(entry.cert())))},
                                      {kLWTLSDomainNamesListKey, pf::Plist(std::move(domains))}}));
  }
  // The array is finished before it is published, so a reader gets the old list or the new one.
  // With no usable entry it is empty, not null.
  std::atomic_store(&entries_, std::shared_ptr<const pf::Plist>(std::make_shared<pf::Plist>(std::move(entries))));
  // An absent field counts as false.
  useSystemFallback_.store(policy->has_use_system_tlsvalidation_fallback() &&
                           policy->use_system_tlsvalidation_fallback());
}

pf::Class* LWTLSConfiguration::runtimeClass() {
  static pf::Class* cls = [] {
    namespace tlsConfig = lw::msg::LWTLSConfiguration;
    pf::ClassBuilder builder("LWTLSConfiguration", LWConfiguration::runtimeClass());
    builder.native<LWTLSConfiguration>()
        .method(tlsConfig::entries, [](LWTLSConfiguration* self, pf::Sel) { return self->entries(); })
        .method(tlsConfig::useSystemFallback,
                [](LWTLSConfiguration* self, pf::Sel) { return self->useSystemFallback(); })
        .method(lw::msg::LWConfigurationProtocol::notifyInternally,
                [](LWTLSConfiguration* self, pf::Sel) { lwconfig::acknowledgeInternally(self->shared_from_this()); });
    LWAddConfigurationClassMethods(builder, PBLWClientTLSConfiguration::extension(),
                                   LWDefaultPayload<lw::wire::PBLWClientTLSConfiguration>(), "TLSConfiguration");
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWTLSConfiguration", &LWTLSConfiguration::runtimeClass);
