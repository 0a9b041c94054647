/*
 * Turns a received tunnelling policy into property lists and publishes them for concurrent
 * readers. derive() builds the header, rule and gateway values, adds the header names to a
 * process-wide list, and swaps each member in with an atomic store that the accessors match with
 * an atomic load. Each member is swapped on its own, so one value is consistent in itself but two
 * values read in turn may come from different policies. Everything written to the log line or the
 * description passes through logSafe() first.
 */
#include "policy/Configurations/LWTunnelingConfig.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/LWLog.h"
#include "platform/base/ThreadAnnotations.h"
#include "platform/foundation/Format.h"
#include "platform/network/URLTypes.h"
#include "policy/LWConfigurationStore.h"
#include "policy/detail/LWHostNotice.h"

namespace {

// Header names of every tunnelling policy received, lower-cased; a name
// stays once seen, so a line about a request made under an earlier policy
// is masked too.
std::shared_ptr<const std::vector<std::string>>& policyHeaderNames() {
  // Allocated once and not deleted, so the list can still be read while other statics are being
  // destroyed. It starts as an empty vector, so a load before the first policy finds a list, not
  // null. Use the returned reference only through std::atomic_load and std::atomic_store.
  static auto* names =
      new std::shared_ptr<const std::vector<std::string>>(std::make_shared<std::vector<std::string>>());
  return *names;
}

void rememberHeaderNames(const pf::Plist::Array& lines) {
  static pf::Mutex mutex;
  // The lock covers the whole copy, append and publish sequence. Without it two policies arriving
  // together could start from the same list, and the later store would lose the other's names.
  // Readers do not take it; they keep whichever snapshot they loaded.
  pf::MutexLock lock(mutex);
  auto names = std::make_shared<std::vector<std::string>>(*std::atomic_load(&policyHeaderNames()));
  for (const pf::Plist& line : lines) {
    const pf::PlistDictionary* d = line.asDictionary();
    const pf::Plist* key = d ? d->find(kHeaderKeyKey) : nullptr;
    const std::string* name = key ? key->asString() : nullptr;
    // An entry that is no dictionary, or has no string under the header key, is skipped and adds
    // no name.
    if (!name) continue;
    std::string lower = pf::lowercased(*name);
    if (std::find(names->begin(), names->end(), lower) == names->end()) names->push_back(std::move(lower));
  }
  std::atomic_store(&policyHeaderNames(), std::shared_ptr<const std::vector<std::string>>(std::move(names)));
}

// Rebuilds arrays and dictionaries recursively without the certificate and header value keys, at
// whatever depth they occur; other values come back as they are. For example, {headerKeyKey:
// "X-Auth", headerValueKey: "abc"} becomes {headerKeyKey: "X-Auth"}.
pf::Plist logSafe(const pf::Plist& value) {
  if (const pf::Plist::Array* array = value.asArray()) {
    pf::Plist::Array out;
    for (const pf::Plist& element : *array) out.push_back(logSafe(element));
    return pf::Plist(std::move(out));
  }
  if (const pf::PlistDictionary* dictionary = value.asDictionary()) {
    pf::PlistDictionary out;
    for (const auto& [key, element] : *dictionary)
      if (key != kTollenCertKey && key != kHeaderValueKey) out.set(key, logSafe(element));
    return pf::Plist(std::move(out));
  }
  return value;
}

}  // namespace

// The table keeps the caller text as a bare pointer, so it has to outlive the table; a string
// literal does.
std::shared_ptr<const LWTunnelingRuleTable> LWTunnelingConfig::makeRuleTable(pf::Plist rules) {
  return std::make_shared<const LWTunnelingRuleTable>(
      std::move(rules), "-[LWTunnelingConfig(LWNetworking) getRuleForDomainName:andPortNumber:]");
}

// Read from the payload on each call; derive() keeps no member for the client identity.
pf::Bytes LWTunnelingConfig::clientCert() const {
  const std::string& bytes = tunnelingPolicy()->client_cert();
  return pf::Bytes(pf::ByteView(bytes));
}

void LWTunnelingConfig::derive(const PBLWConfiguration& envelope) {
  // The payload is read through configurationPB(), not from the argument, so the envelope must
  // already be stored when this runs.
  const PBLWTunnelingPolicy policy = tunnelingPolicy();
  pf::Plist::Array headers;
  for (const auto& line : policy->header_lines())
    headers.push_back(pf::Plist(pf::PlistDictionary{{kHeaderKeyKey, pf::Plist(line.header_key())},
                                                    {kHeaderValueKey, pf::Plist(line.header_value())}}));
  // Policy order is kept because the rule table picks the first rule that matches.
  pf::Plist::Array rules;
  for (const auto& rule : policy->rules())
    rules.push_back(pf::Plist(pf::PlistDictionary{{kDomainRegexPatternKey, pf::Plist(rule.domain_regex_pattern())},
                                                  {kPortKey, pf::Plist(std::int64_t{rule.port()})},
                                                  {kServiceKey, pf::Plist(rule.service())},
                                                  {kTollenIDKey, pf::Plist(std::int64_t{rule.tollen_id()})}}));
  // Gateways are keyed by their id in decimal text, while a rule holds its gateway id as an
  // integer: a rule with id 7 needs a lookup of "7".
  pf::PlistDictionary tollens;
  for (const auto& tollen : policy->tollens())
    tollens.set(
        pf::format("%lld", static_cast<long long>(tollen.id())),
        pf::Plist(pf::PlistDictionary{{kTollenCertKey, pf::Plist(pf::Bytes(pf::ByteView(tollen.tollen_cert())))},
                                      {kExternalHostnameKey, pf::Plist(tollen.external_hostname())},
                                      {kExternalPortKey, pf::Plist(std::int64_t{tollen.external_port()})},
                                      {kProtocolVersionKey, pf::Plist(std::int64_t{tollen.protocol_version()})}}));
  // Names are recorded before the new header lines become visible, so a request built from those
  // lines already finds its names masked. It also has to come before the move out of headers
  // below.
  rememberHeaderNames(headers);
  std::atomic_store(&headerLines_, std::shared_ptr<const pf::Plist>(std::make_shared<pf::Plist>(std::move(headers))));
  // The table is complete before it is stored, so a reader sees the old one or the new one, not
  // one half built. A decision still using the old table keeps it alive through its own pointer.
  std::atomic_store(&ruleTable_, makeRuleTable(pf::Plist(std::move(rules))));
  std::atomic_store(&tollens_, std::shared_ptr<const pf::Plist>(std::make_shared<pf::Plist>(std::move(tollens))));
  // Header values may be credentials: the line names the headers only.
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Setting tunneling PB to:\n HEADER-LINES: %@\n RULES: %@\n TOLLENS:%@",
                      logSafe(headerLines()).description(), logSafe(this->rules()).description(),
                      logSafe(this->tollens()).description());
  // The external HTTP stack learns of every tunnelling policy that arrives.
  if (envelope.getExtension(PBLWTunnelingPolicy::extension())) {
    // An envelope without the extension still replaces the values above but is not handed on.
    LWHandTunnelingPolicy(pf::ByteView(policy.data()));
  }
}

bool LWTunnelingConfig::isPolicyHeaderName(std::string_view name) {
  // Works on a snapshot without the lock, so a policy arriving meanwhile does not disturb the
  // loop.
  auto names = std::atomic_load(&policyHeaderNames());
  for (const std::string& known : *names)
    if (pf::equalsIgnoringCase(known, name)) return true;
  return false;
}

std::string LWTunnelingConfig::description() const {
  pf::PlistDictionary shown{{"Header lines", logSafe(headerLines())},
                            {"Tollens", logSafe(tollens())},
                            {"Rules", logSafe(rules())}};
  return pf::Plist(std::move(shown)).description();
}

pf::Class* LWTunnelingConfig::runtimeClass() {
  static pf::Class* cls = [] {
    namespace tunneling = lw::msg::LWTunnelingConfigProtocol;
    pf::ClassBuilder builder("LWTunnelingConfig", LWConfiguration::runtimeClass());
    builder.native<LWTunnelingConfig>()
        .method(tunneling::headerLines, [](LWTunnelingConfig* self, pf::Sel) { return self->headerLines(); })
        .method(tunneling::clientCert, [](LWTunnelingConfig* self, pf::Sel) { return self->clientCert(); })
        .method(tunneling::clientCertPasssword,
                [](LWTunnelingConfig* self, pf::Sel) { return self->clientCertPasssword(); })
        .method(tunneling::rules, [](LWTunnelingConfig* self, pf::Sel) { return self->rules(); })
        .method(tunneling::tollens, [](LWTunnelingConfig* self, pf::Sel) { return self->tollens(); })
        .method(pf::msg::NSObject::description, [](LWTunnelingConfig* self, pf::Sel) { return self->description(); })
        .method(lw::msg::LWConfigurationProtocol::notifyInternally,
                [](LWTunnelingConfig* self, pf::Sel) { lwconfig::acknowledgeInternally(self->shared_from_this()); });
    LWAddConfigurationClassMethods(builder, PBLWTunnelingPolicy::extension(),
                                   LWDefaultPayload<lw::wire::PBLWTunnelingPolicy>(), "TunnelingPolicy");
    // The class methods have to be added before build(), hence a named builder instead of one
    // chained expression.
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LWTunnelingConfig", &LWTunnelingConfig::runtimeClass);
