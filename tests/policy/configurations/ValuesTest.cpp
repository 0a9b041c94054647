/*
 * Checks how the fields of a payload become the values that the configuration classes expose. Each
 * test fills a generated message, sends it through with and make, and reads the typed object.
 * Property lists are written by Python's plistlib, so the reading side meets bytes that its own
 * code did not produce. Other checks cover what must stay out of the app's view or out of a
 * description, and when two configurations count as equivalent.
 */
#include "tests/policy/configurations/ConfigurationTestSupport.h"

#include "platform/app/AppProcess.h"
#include "platform/host/Env.h"
#include "policy/Configurations/LWAgentCapabilitiesConfig.h"
#include "policy/Configurations/LWAppConfigConfig.h"
#include "policy/Configurations/LWDragAndDropConfig.h"
#include "policy/Configurations/LWManagedConfig.h"
#include "policy/Configurations/LWOpenInConfig.h"
#include "policy/Configurations/LWPasscodeConfig.h"
#include "policy/Configurations/LWPasteboardConfig.h"
#include "policy/Configurations/LWSecureFileIOConfig.h"
#include "policy/Configurations/LWTLSConfiguration.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "tests/support/PythonPeer.h"

namespace {

using namespace configtest;
namespace proto = lw::msg::LWConfigurationProtocol;

class Values : public ConfigurationTest {};

TEST_F(Values, WireValuesToPublicValues) {
  using Open = lw::wire::PBLWDocumentInteractionPolicy;
  using Clip = lw::wire::PBLWClipboardPolicy;
  // An empty wire means that the field is left unset, which in some of the tables below gives
  // another result than a set 0. The five tables share this type.
  struct OpenCase {
    std::optional<int> wire;
    std::int64_t expected;
  };
  // Wire and public numbers are not in step: 1 and 2 both become 0, and 3 becomes 2. An unset
  // field gives 1, as a set 0 does.
  for (const OpenCase& c : {OpenCase{std::nullopt, 1}, {0, 1}, {1, 0}, {2, 0}, {3, 2}}) {
    Open p;
    if (c.wire) p.set_policy_type(Open::PolicyType(*c.wire));
    EXPECT_EQ(c.expected, as<LWOpenInConfig>(make(with(p)))->openInPolicy()) << c.wire.value_or(-1);
  }
  // Of these wire values only 4 gives 2; 5 falls to 0 together with 1 and 3.
  for (const OpenCase& c : {OpenCase{std::nullopt, 1}, {0, 1}, {1, 0}, {3, 0}, {4, 2}, {5, 0}}) {
    Clip p;
    if (c.wire) p.set_policy_type(Clip::PolicyType(*c.wire));
    EXPECT_EQ(c.expected, as<LWPasteboardConfig>(make(with(p)))->pasteboardPolicy()) << c.wire.value_or(-1);
  }
  // A set value passes through unchanged, but an unset field gives 1, so unset and 0 must be told
  // apart.
  for (const OpenCase& c : {OpenCase{std::nullopt, 1}, {0, 0}, {2, 2}}) {
    lw::wire::PBLWDragAndDropPolicy p;
    if (c.wire) p.set_policy_type(lw::wire::PBLWDragAndDropPolicy::PolicyType(*c.wire));
    EXPECT_EQ(c.expected, as<LWDragAndDropConfig>(make(with(p)))->policyType()) << c.wire.value_or(-1);
  }
  // Here the numbers agree on both sides, and unset is the same as 0.
  for (const OpenCase& c : {OpenCase{std::nullopt, 0}, {0, 0}, {1, 1}, {2, 2}}) {
    lw::wire::PBLWManaged p;
    if (c.wire) p.set_policy_type(lw::wire::PBLWManaged::PolicyType(*c.wire));
    EXPECT_EQ(c.expected, as<LWManagedConfig>(make(with(p)))->managedPolicy()) << c.wire.value_or(-1);
  }
  // The sense is turned round: a set 0 gives 1 and a set 1 gives 0. An unset field gives 0, the
  // opposite of a set 0.
  for (const OpenCase& c : {OpenCase{std::nullopt, 0}, {0, 1}, {1, 0}}) {
    lw::wire::PBLWEncryptionPolicy p;
    if (c.wire) p.set_policy_type(lw::wire::PBLWEncryptionPolicy::PolicyType(*c.wire));
    EXPECT_EQ(c.expected, as<LWSecureFileIOConfig>(make(with(p)))->secureFileIOPolicy()) << c.wire.value_or(-1);
  }
  // Allow-lists compare as sets.
  Open a, b;
  a.set_policy_type(Open::OpenInWhitelist);
  b.set_policy_type(Open::OpenInWhitelist);
  // a names com.a twice and in another order than b; both shrink to the same two entries.
  for (const char* id : {"com.a", "com.b", "com.a"}) a.add_whitelist_app_identifiers(id);
  for (const char* id : {"com.b", "com.a"}) b.add_whitelist_app_identifiers(id);
  EXPECT_EQ((std::set<std::string>{"com.a", "com.b"}), as<LWOpenInConfig>(make(with(a)))->openInWhitelist());
  EXPECT_TRUE(proto::isExternallyEquivalentTo(make(with(b)), make(with(a))));
}

TEST_F(Values, AppConfigurationHidesReservedAndCertificateKeys) {
  // Both keys would be hidden at the top level. Here they must survive, because the filter does
  // not go down into nested dictionaries.
  pf::PlistDictionary nested{{"QV_LW_LOG_LEVEL", pf::Plist("5")}, {"X_RULE", pf::Plist("kept")}};
  // This dictionary mirrors the one in the Python text below and serves only for the entry count,
  // so an entry added to one has to be added to the other.
  pf::PlistDictionary config{{"QV_LW_LOG_LEVEL", pf::Plist("5")},
                             {"server", pf::Plist("https://example.com")},
                             {"QV_LW_CLIENT_CERT_1", pf::Plist("AAAA")},
                             {"QV_LW_CLIENT_CERT_1_QV_CERT_PW", pf::Plist("pw")},
                             {"QV_LW_CLIENT_CERT_1_RULE", pf::Plist("*.example.com")},
                             {"ANY_RULE", pf::Plist("x")},
                             {"QV_LW_WR_ENABLE_LOG_CAPTURE", pf::Plist(true)},
                             {"nested", pf::Plist(nested)}};
  // The administrator's list as Python's plistlib writes it.
  const auto path = pf::AppProcess::current()->container().tmp / "config.plist";
  auto run = lwtest::runPython(
      "import plistlib,sys\n"
      "d={'QV_LW_LOG_LEVEL':'5','server':'https://example.com','QV_LW_CLIENT_CERT_1':'AAAA',\n"
      "   'QV_LW_CLIENT_CERT_1_QV_CERT_PW':'pw','QV_LW_CLIENT_CERT_1_RULE':'*.example.com','ANY_RULE':'x',\n"
      "   'QV_LW_WR_ENABLE_LOG_CAPTURE':True,'nested':{'QV_LW_LOG_LEVEL':'5','X_RULE':'kept'}}\n"
      "open(sys.argv[1],'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n",
      {path.string()});
  // A failed script leaves no list to read, so the test stops here and prints the script's output.
  ASSERT_EQ(0, run.status) << run.output;
  const pf::Bytes bytes = pf::Env::current().readFile(path).value();
  lw::wire::PBLWAppConfigPolicy p;
  p.set_configuration(std::string(bytes.begin(), bytes.end()));
  auto app = as<LWAppConfigConfig>(make(with(p)));
  // The internal view still holds all eight entries; only appConfig filters.
  EXPECT_EQ(config.size(), app->appConfigInternal().size());
  const pf::PlistDictionary shown = app->appConfig();
  std::set<std::string> keys;
  for (const auto& entry : shown) keys.insert(entry.first);
  // Three of eight remain. ANY_RULE goes because of its ending although it lacks the QV_LW_
  // prefix, while QV_LW_WR_ENABLE_LOG_CAPTURE stays, so the prefix alone does not hide a key.
  EXPECT_EQ((std::set<std::string>{"server", "QV_LW_WR_ENABLE_LOG_CAPTURE", "nested"}), keys);
  EXPECT_EQ(pf::Plist(nested), *shown.find("nested"));

  // Unreadable bytes: an empty configuration with the Error line.
  lw::wire::PBLWAppConfigPolicy bad;
  bad.set_configuration("not a list");
  EXPECT_EQ(0u, as<LWAppConfigConfig>(make(with(bad)))->appConfig().size());
  EXPECT_TRUE(log_.contains("Internal error: Failed to deserialize app config, error"));
}

TEST_F(Values, PasteboardKeysFromAPlistlibList) {
  const auto path = pf::AppProcess::current()->container().tmp / "keys.plist";
  // com.b holds a string and not data, so it is left out and one key remains, without spoiling
  // com.a. bytes(range(32)) makes each byte equal to its index, which is why byte 31 is expected
  // to be 31.
  auto run = lwtest::runPython(
      "import plistlib,sys\n"
      "open(sys.argv[1],'wb').write(plistlib.dumps({'com.a': bytes(range(32)), 'com.b': 'not data'}))\n",
      {path.string()});
  ASSERT_EQ(0, run.status) << run.output;
  const pf::Bytes bytes = pf::Env::current().readFile(path).value();
  lw::wire::PBLWClipboardPolicy p;
  p.set_secure_pasteboard_keys(std::string(bytes.begin(), bytes.end()));
  auto keys = as<LWPasteboardConfig>(make(with(p)))->securePasteboardKeysDict();
  ASSERT_EQ(1u, keys.size());
  ASSERT_TRUE(keys["com.a"]);
  EXPECT_EQ(32u, keys["com.a"]->view().size());
  EXPECT_EQ(31, keys["com.a"]->view()[31]);

  lw::wire::PBLWClipboardPolicy empty;
  // The field is present but empty. The result is an empty dictionary and a log line, and the
  // configuration itself is still created.
  empty.set_secure_pasteboard_keys("");
  EXPECT_TRUE(as<LWPasteboardConfig>(make(with(empty)))->securePasteboardKeysDict().empty());
  EXPECT_TRUE(log_.contains("Unable to extract secure pasteboard keys from clipboard policy."));
}

TEST_F(Values, PasscodeEquivalenceNeedsThisPolicysActivityPasteboard) {
  // This local hides the helper configtest::bare, which therefore cannot be called by its plain
  // name in this test.
  lw::wire::PBLWPasscodePolicy bare;
  bare.set_required(lw::wire::PBLWPasscodePolicy::PasscodeRequired);
  bare.set_lock_lanternway_container_on_device_lock(true);
  pf::Id a = make(with(bare)), b = make(with(bare));
  // Equal payloads compare as different here because they carry no activity pasteboard name and
  // key; adding both to the same payload makes the comparison true further down.
  EXPECT_FALSE(proto::isExternallyEquivalentTo(a, b));
  EXPECT_TRUE(as<LWPasscodeConfig>(a)->shouldLockContainerOnDeviceLock());
  EXPECT_FALSE(as<LWPasscodeConfig>(a)->listOfListeners());
  lw::wire::PBLWPasscodePolicy full = bare;
  full.set_activity_pasteboard_name("activity");
  full.set_activity_pasteboard_key(std::string(32, '\x07'));
  EXPECT_TRUE(proto::isExternallyEquivalentTo(make(with(full)), make(with(full))));
  lw::wire::PBLWPasscodePolicy otherKey = full;
  // Only the key differs, 32 bytes of 8 against 32 bytes of 7, with the same name; that is enough
  // to break equivalence.
  otherKey.set_activity_pasteboard_key(std::string(32, '\x08'));
  EXPECT_FALSE(proto::isExternallyEquivalentTo(make(with(otherKey)), make(with(full))));
}

TEST_F(Values, TunnelingValuesAndALogSafeDescription) {
  lw::wire::PBLWTunnelingPolicy p;
  auto* header = p.add_header_lines();
  header->set_header_key("Authorization");
  header->set_header_value("Bearer very-secret-token");
  auto* rule = p.add_rules();
  rule->set_domain_regex_pattern("*.example.com");
  rule->set_port(443);
  rule->set_service("web");
  // Both gateways have the id -5. The result is a dictionary keyed by the id as text, so the
  // second replaces the first and one entry, "-5", remains.
  for (int i = 0; i < 2; ++i) {
    auto* gateway = p.add_tollens();
    gateway->set_id(-5);
    gateway->set_external_hostname(i == 0 ? "first" : "second");
    gateway->set_tollen_cert("CERTBYTES");
  }
  p.set_client_cert_password("p12-password");
  auto tunnel = as<LWTunnelingConfig>(make(with(p)));
  const pf::Plist tollens = tunnel->tollens();
  const pf::PlistDictionary* gateways = tollens.asDictionary();
  ASSERT_EQ(1u, gateways->size());
  EXPECT_EQ("second", *gateways->find("-5")->find(kExternalHostnameKey)->asString());
  const pf::Plist rules = tunnel->rules();
  // The rule names no gateway; its id then reads as 0 and is not missing from the entry.
  EXPECT_EQ(0, *rules.asArray()->at(0).find(kTollenIDKey)->asInt64());
  const std::string description = pf::msg::NSObject::description(tunnel);
  // The header's name may appear in the description, its value may not. For the certificate the
  // text kTollenCertKey is searched for, so the whole entry has to be absent and not just its
  // bytes. The log is searched for the same texts.
  for (const char* hidden : {"very-secret-token", "kTollenCertKey", "p12-password"}) {
    EXPECT_EQ(std::string::npos, description.find(hidden)) << hidden;
    EXPECT_FALSE(log_.contains(hidden)) << hidden;
  }
  EXPECT_NE(std::string::npos, description.find("Authorization"));
  // Two objects made from the same payload are still not equivalent for this class.
  EXPECT_FALSE(proto::isExternallyEquivalentTo(make(with(p)), tunnel));
}

TEST_F(Values, ClientTlsEntriesAndFallback) {
  // An entry needs both a tag and at least one domain name: of the three added here, the second
  // lacks domains and the third a tag, so one is kept. The incomplete ones do not make the rest
  // fail.
  lw::wire::PBLWClientTLSConfiguration p;
  auto* good = p.add_client_tls_entries();
  good->set_cert_tag("t");
  good->add_domain_names("*.example.com");
  auto* noDomains = p.add_client_tls_entries();
  noDomains->set_cert_tag("t2");
  auto* noTag = p.add_client_tls_entries();
  noTag->add_domain_names("x.org");
  auto tls = as<LWTLSConfiguration>(make(with(p)));
  EXPECT_EQ(1u, tls->entries().asArray()->size());
  EXPECT_FALSE(tls->useSystemFallback());
  // The earlier object was built from a copy of p, so this change shows only in the one made next.
  p.set_use_system_tlsvalidation_fallback(true);
  auto withFallback = as<LWTLSConfiguration>(make(with(p)));
  ASSERT_TRUE(withFallback);
  EXPECT_TRUE(withFallback->useSystemFallback());
}

}  // namespace
