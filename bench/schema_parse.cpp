// Parse and re-encode a configurations report that holds one configuration
// of each of the fifteen policy types: through the message layer (registry
// of LanternwayRoot, replace-whole extensions, ordered unknown fields) and
// with plain generated-code calls.

#include <benchmark/benchmark.h>

#include <string>

#include "policy/PBLWSchema.h"

namespace {

namespace gen = lw::wire;

// Sets the fields shared by every type; the caller then adds the one extension that belongs to the
// type. The type id ends the uuid, so no two configurations share one: type 104 ends in
// 0a5b7d9c104.
void fill(gen::PBLWConfiguration* c, int typeId) {
  c->set_type_id(typeId);
  c->set_uuid("3f2a9c1e-7b44-4c2d-9e61-0a5b7d9c" + std::to_string(typeId));
  c->set_state(gen::PBLWConfiguration::ConfigurationStateApplied);
  c->set_state_message("applied");
}

// Fills the report through pointers into it: the report owns its extension, which owns the
// configurations, which own their policies, so nothing is freed by hand. No clock or random value
// goes in, so every run measures the same content.
std::string sampleReport() {
  gen::PBLWReport report;
  report.set_type_id(101);
  report.set_consolidation_rule(gen::PBLWReport::ConsolidationRule1);
  gen::PBLWAppConfigurationsReport* content = report.MutableExtension(gen::app_configurations_report);
  // Both bounds are included. The switch has no default, so a type added to the range without a
  // case would still be encoded, but with the common fields alone.
  for (int type = 100; type <= 114; ++type) {
    gen::PBLWConfiguration* c = content->add_configurations();
    fill(c, type);
    switch (type) {
      case 100: {
        auto* p = c->MutableExtension(gen::document_interaction_policy);
        p->set_policy_type(gen::PBLWDocumentInteractionPolicy::OpenInWhitelist);
        for (int i = 0; i < 4; ++i) p->add_whitelist_app_identifiers("com.example.app" + std::to_string(i));
        break;
      }
      case 101: {
        auto* p = c->MutableExtension(gen::clipboard_policy);
        p->set_policy_type(gen::PBLWClipboardPolicy::ClipboardSecureCopy);
        p->set_secure_pasteboard_keys(std::string(96, '\x5a'));
        break;
      }
      case 102: c->MutableExtension(gen::print_policy)->set_policy_type(gen::PBLWPrintPolicy::PrintBlocked); break;
      case 103: {
        auto* p = c->MutableExtension(gen::auth_policy);
        p->set_policy_type(gen::PBLWAuthPolicy::Authorized);
        p->set_checkin_interval_secs(600);
        p->set_out_of_touch_deauthorize_mins(1440);
        p->set_out_of_touch_retire_mins(43200);
        p->set_auth_message("Authorized");
        p->set_last_successful_checkin_sse(1765700000);
        p->set_last_checkin_attempt_sse(1765700100);
        break;
      }
      case 104: {
        auto* p = c->MutableExtension(gen::tunneling_policy);
        // Each pass adds a rule and the tollen it refers to by number: i = 0 gives both the id 1,
        // i = 2 gives both 3. Changing one side alone would break the match.
        for (int i = 0; i < 3; ++i) {
          auto* h = p->add_header_lines();
          h->set_header_key("X-Gateway-" + std::to_string(i));
          h->set_header_value("value-" + std::to_string(i));
          auto* r = p->add_rules();
          r->set_domain_regex_pattern("*.corp" + std::to_string(i) + ".example.com");
          r->set_port(443);
          r->set_service("https");
          r->set_tollen_id(i + 1);
          auto* t = p->add_tollens();
          t->set_id(i + 1);
          t->set_tollen_cert(std::string(512, '\x30'));
          t->set_external_hostname("gw" + std::to_string(i) + ".example.com");
          t->set_external_port(8443);
          t->set_protocol_version(2);
        }
        // With the three 512-byte certs above this makes 2736 bytes, more than all the other
        // repeated-byte strings of the report together, so this policy dominates the copying.
        p->set_client_cert(std::string(1200, '\x31'));
        p->set_client_cert_password("pkcs12-password");
        break;
      }
      case 105: c->MutableExtension(gen::app_config_policy)->set_configuration(std::string(400, '\x62')); break;
      case 106: {
        auto* p = c->MutableExtension(gen::passcode_policy);
        p->set_required(gen::PBLWPasscodePolicy::PasscodeRequired);
        p->set_inactivity_timeout_secs(900);
        p->set_activity_pasteboard_key(std::string(32, '\x11'));
        p->set_activity_pasteboard_name("com.example.activity");
        p->add_auth_mechanisms(gen::PBLWPasscodePolicy::AuthenticationMechanismDevice);
        p->set_current_auth_mechanism(gen::PBLWPasscodePolicy::AuthenticationMechanismDevice);
        p->set_lock_lanternway_container_on_device_lock(true);
        p->add_i_osapis_for_monitoring_device_lock_state("com.apple.springboard.lockcomplete");
        break;
      }
      case 107:
        c->MutableExtension(gen::screen_capture_policy)->set_policy_type(gen::PBLWScreenCapturePolicy::ScreenCapture1);
        break;
      case 108:
        c->MutableExtension(gen::encryption_policy)->set_policy_type(gen::PBLWEncryptionPolicy::SecureFileIORequired);
        break;
      case 109: {
        auto* p = c->MutableExtension(gen::agent_capabilities_policy);
        p->set_capabilities(7);
        p->set_passcode_extension_id("com.example.client.passcode");
        break;
      }
      case 110: c->MutableExtension(gen::managed)->set_policy_type(gen::PBLWManaged::ManagedYes); break;
      case 111: c->MutableExtension(gen::lockdown_policy)->set_disallow_camera(true); break;
      case 112: {
        auto* s = c->MutableExtension(gen::local_compliance_policy)->add_local_compliance_settings();
        s->set_policy_type(gen::PBLWLocalCompliancePolicy::CompliancePolicy1);
        s->set_action_type(gen::PBLWLocalCompliancePolicy::ComplianceAction1);
        break;
      }
      case 113:
        c->MutableExtension(gen::drag_and_drop_policy)->set_policy_type(gen::PBLWDragAndDropPolicy::DragAndDropWrapped);
        break;
      case 114: {
        auto* p = c->MutableExtension(gen::client_tls_configuration);
        p->set_use_system_tlsvalidation_fallback(false);
        auto* e = p->add_client_tls_entries();
        e->set_cert_tag("pinned");
        e->add_domain_names("*.example.com");
        e->set_cert(std::string(700, '\x30'));
        break;
      }
    }
  }
  return report.SerializeAsString();
}

// Built on the first call and kept for the whole run. Each benchmark takes the reference before
// its loop, so building is not timed and all three read identical bytes.
const std::string& input() {
  static const std::string bytes = sampleReport();
  return bytes;
}

// The report and the encoded string are made and destroyed within each iteration, so the time
// covers their allocation and release as well as the parse and the encoding.
void BM_LayerParseAndEncode(benchmark::State& state) {
  const std::string& bytes = input();
  const lwpb::ExtensionRegistry& registry = LanternwayRoot::extensionRegistry();
  for (auto _ : state) {
    auto report = PBLWReport::parseFromData(bytes, registry);
    std::string out = report->data();
    benchmark::DoNotOptimize(out);
  }
  // Counts the input once per iteration although it is both read and written: 10 iterations over
  // 5000 bytes give 50000. The other two benchmarks count alike, so their rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LayerParseAndEncode);

// The same through the exact path, which a read takes when the bytes hold an
// extension twice or a packed field the schema never packs.
void BM_LayerExactPathParseAndEncode(benchmark::State& state) {
  const std::string& bytes = input();
  const lwpb::ExtensionRegistry& registry = LanternwayRoot::extensionRegistry();
  // The switch belongs to no single report, so it stays off for whatever parses next until it is
  // set again. It is flipped outside the loop to keep it out of the timing.
  lwpb::wire::setFastReadsEnabled(false);
  for (auto _ : state) {
    auto report = PBLWReport::parseFromData(bytes, registry);
    std::string out = report->data();
    benchmark::DoNotOptimize(out);
  }
  // Without this, a later repetition of BM_LayerParseAndEncode would be measured with fast reads
  // still off.
  lwpb::wire::setFastReadsEnabled(true);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LayerExactPathParseAndEncode);

// Needs no registry argument: generated C++ code registers its extensions at start-up, and
// libprotobuf's parse looks them up there.
void BM_PlainParseAndEncode(benchmark::State& state) {
  const std::string& bytes = input();
  for (auto _ : state) {
    lw::wire::PBLWReport report;
    // libprotobuf's own parse, which the generated classes keep private.
    google::protobuf::MessageLite& plain = report;
    // ParseFromArray takes its length as an int, hence the cast. The result goes to DoNotOptimize
    // below so that the parse stays in the measured work.
    bool ok = plain.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    std::string out;
    report.SerializeToString(&out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainParseAndEncode);

}  // namespace

BENCHMARK_MAIN();
