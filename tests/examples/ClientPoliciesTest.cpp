// The policies the reference client app hands over for the example's policy
// file, read by peers that did
// not write them: protoc with the schema for each configuration, Python's
// plistlib for the set, the app configuration and the clipboard whitelist's
// keys inside them, Python's hmac for those keys; protoc also for the
// tunnelling policy made from the example gateway's file. The fields the
// client app prints (and the example script checks the host app against)
// must say what the configurations say.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

#include "ClientPolicies.h"
#include "PolicyFile.h"
#include "TunnelPolicy.h"
#include "platform/foundation/Plist.h"
#include "tests/policy/SchemaTestSupport.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNow = 1'800'000'000;

// Python's reading of the set: each entry's name, its bytes left in the folder.
constexpr const char* kReadSet = R"(
import plistlib, sys, pathlib
entries = plistlib.loads(pathlib.Path(sys.argv[1]).read_bytes())
out = pathlib.Path(sys.argv[2])
for name, blob in sorted(entries.items()):
    (out / (name + '.bin')).write_bytes(blob)
    print('entry', name)
)";

// Each key of the app configuration with its value's type (and text), in key order.
constexpr const char* kReadAppConfig = R"(
import plistlib, sys
for key, value in sorted(plistlib.loads(bytes.fromhex(sys.argv[1])).items()):
    print(key, type(value).__name__, value)
)";

// The whitelist's keys, each against HMAC-SHA256 of the app key (hex) over
// "MintGuardedClipRingTab" and the app's name, by Python's hmac.
constexpr const char* kCheckWhitelist = R"(
import hashlib, hmac, plistlib, sys
app_key = bytes.fromhex(sys.argv[2])
for name, key in sorted(plistlib.loads(bytes.fromhex(sys.argv[1])).items()):
    expected = hmac.new(app_key, b'MintGuardedClipRingTab' + name.encode(), hashlib.sha256).digest()
    print(name, type(key).__name__, key == expected)
)";

// The example's policy file, as lanternway-client-app reads it.
const example::PolicySettings& exampleSettings() {
  static const example::PolicySettings settings = [] {
    std::string error;
    auto read = example::readPolicyFile(fs::path(LW_SOURCE_DIR) / "examples/client-app/example.policy", &error);
    if (!read) ADD_FAILURE() << "the example's policy file: " << error;
    return read.value_or(example::PolicySettings{});
  }();
  return settings;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string decode(const std::string& blob) {
  return schematest::runProtoc(std::string("-I ") + LW_SOURCE_DIR + " --decode=lw.wire.PBLWConfiguration " +
                                   LW_SOURCE_DIR + "/policy/LanternwaySchema.proto",
                               blob);
}

class ClientPolicies : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = lwtest::makeTempDirectory("lw-example-policies");
    const fs::path set = folder / "set.plist";
    std::ofstream(set, std::ios::binary)
        .write(reinterpret_cast<const char*>(policies.configurations.data()),
               static_cast<std::streamsize>(policies.configurations.size()));
    const lwtest::PythonRun run = lwtest::runPython(kReadSet, {set.string(), folder.string()});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.output, "entry 0\nentry 1\nentry 2\nentry 3\nentry 4\n");
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string blob(const std::string& name) const { return readFile(folder / (name + ".bin")); }

  example::ClientPolicies policies = example::makeClientPolicies(kNow, exampleSettings());
  fs::path folder;
};

TEST_F(ClientPolicies, EachConfigurationReadsAsThePolicyTheClientAppPrints) {
  EXPECT_EQ(policies.fields,
            (std::vector<std::string>{"authState=1", "authMessage=Authorized by the example administrator",
                                      "pasteboardPolicy=0",
                                      "config={serverURL=https://notes.example.com; welcomeText=Hello from IT}",
                                      "openInPolicy=2", "openInWhitelist=com.example.tasks", "logLevel=5"}));
  // Authorized (1) with the message; a blocked pasteboard is policy 0 for the
  // host app; no tunnel without a gateway; open-in in the whitelist form
  // (policy 2) naming Example Tasks.
  const struct {
    const char* entry;
    std::vector<std::string> lines;
  } cases[] = {
      {"0",
       {"type_id: 103", "uuid: \"example-policy-103-", "state: ConfigurationStatePending", "[lw.wire.auth_policy] {",
        "  policy_type: Authorized", "  checkin_interval_secs: 10", "  out_of_touch_deauthorize_mins: 0",
        "  out_of_touch_retire_mins: 0", "  auth_message: \"Authorized by the example administrator\"",
        "  last_successful_checkin_sse: 1800000000", "  last_checkin_attempt_sse: 1800000000"}},
      {"1", {"type_id: 101", "[lw.wire.clipboard_policy] {", "  policy_type: ClipboardBlocked1"}},
      {"2", {"type_id: 105", "[lw.wire.app_config_policy] {", "  configuration: \"bplist00"}},
      {"3", {"type_id: 104", "uuid: \"example-policy-104-", "[lw.wire.tunneling_policy] {\n}"}},
      {"4",
       {"type_id: 100", "uuid: \"example-policy-100-", "[lw.wire.document_interaction_policy] {",
        "  policy_type: OpenInWhitelist", "  whitelist_app_identifiers: \"com.example.tasks\""}},
  };
  for (const auto& c : cases) {
    const std::string text = decode(blob(c.entry));
    for (const std::string& line : c.lines)
      EXPECT_NE(text.find(line), std::string::npos) << c.entry << ": " << line << "\n" << text;
  }
}

TEST_F(ClientPolicies, TheAppConfigurationHoldsThePrintedKeysAndTheSDKsLogLevel) {
  // The property list is the policy's only field and the policy the
  // configuration's last, so it runs to the end of the bytes.
  const std::string bytes = blob("2");
  ASSERT_NE(schematest::decodeRaw(bytes).find("105 {"), std::string::npos);
  const std::size_t start = bytes.find("bplist00");
  ASSERT_NE(start, std::string::npos);
  const lwtest::PythonRun run = lwtest::runPython(kReadAppConfig, {schematest::toHex(bytes.substr(start))});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "QV_LW_LOG_LEVEL str Debug\n"
            "QV_LW_LOG_LEVEL_EXPIRATION datetime 2027-01-15 09:00:00\n"
            "serverURL str https://notes.example.com\n"
            "welcomeText str Hello from IT\n");
}

// A wrapped app: the wrapper keeps capturing after readiness, and the SDK
// logs to a file, so it keeps the log folder the capture file lives in; any
// other app gets neither key. (The plist readers above already show the
// encoding is Python's; here the platform's reader suffices.)
TEST(ClientPolicyWrapped, OnlyAWrappedAppKeepsTheWrappersCaptureAndTheLogFile) {
  auto appConfig = [](bool wrapped) {
    const auto set = pf::Plist::read(
        example::makeClientPolicies(kNow, exampleSettings(), {}, std::nullopt, wrapped).configurations.view());
    const pf::Plist* entry = set && set->asDictionary() ? set->asDictionary()->find("2") : nullptr;
    const pf::Bytes* blob = entry ? entry->asData() : nullptr;
    if (!blob) return pf::PlistDictionary{};
    const std::string bytes(blob->begin(), blob->end());
    const std::size_t start = bytes.find("bplist00");
    if (start == std::string::npos) return pf::PlistDictionary{};
    const auto config = pf::Plist::read(pf::Bytes::fromString(bytes.substr(start)).view());
    return config && config->asDictionary() ? *config->asDictionary() : pf::PlistDictionary{};
  };
  const pf::PlistDictionary wrapped = appConfig(true), plain = appConfig(false);
  ASSERT_TRUE(wrapped.contains("serverURL"));
  const pf::Plist* capture = wrapped.find("QV_LW_WR_ENABLE_LOG_CAPTURE");
  EXPECT_TRUE(capture && capture->boolValue());
  EXPECT_EQ(wrapped.size(), plain.size() + 1);
  EXPECT_FALSE(plain.contains("QV_LW_WR_ENABLE_LOG_CAPTURE") || plain.contains("QV_LW_ENABLE_LOGGING_TO_FILE"));
  // What the app sees is the same as for any app.
  EXPECT_EQ(example::makeClientPolicies(kNow, exampleSettings(), {}, std::nullopt, true).fields,
            example::makeClientPolicies(kNow, exampleSettings()).fields);
}

// The whitelist form naming one other app, its key derived from a known app key.
class ClientPoliciesWhitelist : public ClientPolicies {
 protected:
  ClientPoliciesWhitelist() {
    policies = example::makeClientPolicies(
        kNow, exampleSettings(), {{"com.example.tasks", example::securePasteboardKey(appKey, "com.example.tasks")}});
  }
  const pf::Bytes appKey = pf::Bytes(32, 0x2a);
};

TEST_F(ClientPoliciesWhitelist, TheClipboardIsSecureCopyNamingTheAppWithTheKeyItsAppKeyGives) {
  EXPECT_EQ(policies.fields[2], "pasteboardPolicy=2");
  const std::string bytes = blob("1");
  const std::string text = decode(bytes);
  for (const char* line : {"type_id: 101", "uuid: \"example-policy-101-", "  policy_type: ClipboardSecureCopy",
                           "  secure_pasteboard_keys: \"bplist00"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The keys are the policy's last field and the policy the configuration's
  // last, so the property list runs to the end of the bytes.
  const std::size_t start = bytes.find("bplist00");
  ASSERT_NE(start, std::string::npos);
  const lwtest::PythonRun run = lwtest::runPython(
      kCheckWhitelist, {schematest::toHex(bytes.substr(start)),
                        schematest::toHex(std::string(appKey.data(), appKey.data() + appKey.size()))});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "com.example.tasks bytes True\n");
}

// The version of the policy of type TYPE_ID as it stands in a set's bytes.
std::string versionIn(const pf::Bytes& set, int typeID) {
  const std::string bytes(set.data(), set.data() + set.size());
  const std::string prefix = "example-policy-" + std::to_string(typeID) + "-";
  const std::size_t at = bytes.find(prefix);
  return at == std::string::npos ? std::string() : bytes.substr(at, prefix.size() + 16);
}
std::string clipboardVersion(const pf::Bytes& set) { return versionIn(set, 101); }

TEST(ClientPolicyVersions, ANewWhitelistIsANewVersionOfTheClipboardPolicy) {
  const example::ClipboardWhitelist tasks{{"com.example.tasks", pf::Bytes(32, 0x01)}};
  const std::string whitelist =
      clipboardVersion(example::makeClientPolicies(kNow, exampleSettings(), tasks).configurations);
  ASSERT_EQ(whitelist.size(), 35u);
  EXPECT_NE(whitelist, clipboardVersion(example::makeClientPolicies(kNow, exampleSettings()).configurations));
  EXPECT_NE(whitelist, clipboardVersion(example::makeClientPolicies(kNow, exampleSettings(),
                                                                    {{"com.example.tasks", pf::Bytes(32, 0x02)}})
                                            .configurations));
  // The same whitelist at a later check-in is the same version.
  EXPECT_EQ(clipboardVersion(example::makeClientPolicies(kNow + 60, exampleSettings(), tasks).configurations),
            whitelist);
}

// Each policy's version names what it carries: the SDK skips a version it
// already holds, so a changed line of the policy file must change the
// version of the policy that carries it, and only that one, while the same
// file keeps every version at later check-ins (nothing is imported again).
// A log level carries its expiry, an hour from each check-in: that app
// configuration is a new version at each check-in, which renews the level.
TEST(ClientPolicyVersions, EachPolicyIsANewVersionExactlyWhenWhatItCarriesChanged) {
  constexpr int kOpenIn = 100, kClipboard = 101, kAuth = 103, kAppConfig = 105;
  const std::string base =
      "auth-message = Welcome\napp-config.noteTitle = Groceries\nopen-in = com.acme.a\nclipboard = blocked\n";
  auto versions = [](const std::string& file, std::uint64_t now) {
    std::string error;
    const auto settings = example::parsePolicyText(file, "/", &error);
    EXPECT_TRUE(settings) << file << ": " << error;
    const pf::Bytes set = example::makeClientPolicies(now, settings.value_or(example::PolicySettings{})).configurations;
    std::map<int, std::string> out;
    for (int type : {kOpenIn, kClipboard, kAuth, kAppConfig}) out[type] = versionIn(set, type);
    return out;
  };
  const std::map<int, std::string> before = versions(base, kNow);
  for (const auto& [type, version] : before) ASSERT_EQ(version.size(), 35u) << type;
  const struct {
    std::string file;
    std::uint64_t now;
    std::set<int> changed;
  } rows[] = {
      {base, kNow + 3600, {}},
      {base + "# a comment\n\n", kNow + 60, {}},
      {base + "auth-message = Hello again\n", kNow, {kAuth}},
      {base + "checkin-interval = 30\n", kNow, {kAuth}},
      {base + "app-config.noteTitle = Errands\n", kNow + 60, {kAppConfig}},
      {base + "app-config.extra = more\n", kNow, {kAppConfig}},
      {base + "open-in = com.acme.b\n", kNow + 60, {kOpenIn}},
      {base + "clipboard = allowed\n", kNow, {kClipboard}},
      {base + "log-level = Debug\n", kNow, {kAppConfig}},
  };
  for (const auto& row : rows) {
    const std::map<int, std::string> after = versions(row.file, row.now);
    for (const auto& [type, version] : after)
      EXPECT_EQ(version != before.at(type), row.changed.count(type) == 1) << type << " for\n" << row.file;
  }
  // With a log level, only the app configuration is new at a later check-in.
  const std::string logged = base + "log-level = Debug\n";
  const std::map<int, std::string> first = versions(logged, kNow), later = versions(logged, kNow + 60);
  for (const auto& [type, version] : first) EXPECT_EQ(version != later.at(type), type == kAppConfig) << type;
}

// The SDK keeps a policy it is not sent again, so every policy a line of the
// policy file sets is sent with the line and without it: taking the line
// out sends the policy's default under a new version, which the SDK takes
// at the next check-in. (The clipboard-share line reaches the policies as
// the whitelist, capture-log as the wrapped flag, tunnel-gateway-file as the
// tunnelling policy.)
TEST(ClientPolicyVersions, EveryPolicyALineSetsIsSentWithoutTheLineAndLiftsIt) {
  constexpr int kOpenIn = 100, kClipboard = 101, kAuth = 103, kTunneling = 104, kAppConfig = 105;
  const std::set<int> kEvery{kOpenIn, kClipboard, kAuth, kTunneling, kAppConfig};
  struct Sent {
    std::string file;
    example::ClipboardWhitelist whitelist{};
    std::optional<pf::Bytes> tunneling{};
    bool wrapped = false;
  };
  const struct {
    const char* line;
    Sent with;
    int type;
  } rows[] = {
      {"auth-message", {"auth-message = Welcome\n"}, kAuth},
      {"checkin-interval", {"checkin-interval = 30\n"}, kAuth},
      {"log-level", {"log-level = Debug\n"}, kAppConfig},
      {"app-config", {"app-config.noteTitle = Groceries\n"}, kAppConfig},
      {"clipboard", {"clipboard = allowed\n"}, kClipboard},
      {"clipboard-share", {"", {{"com.acme.b", pf::Bytes(32, 0x01)}}}, kClipboard},
      {"open-in", {"open-in = com.acme.a\n"}, kOpenIn},
      {"capture-log", {"", {}, std::nullopt, true}, kAppConfig},
      {"tunnel-gateway-file", {"", {}, example::tunnelingPolicy({"gw.example", 8443, pf::Bytes{0x30}})}, kTunneling},
  };
  auto sent = [](const Sent& what) {
    std::string error;
    const auto settings = example::parsePolicyText(what.file, "/", &error);
    EXPECT_TRUE(settings) << what.file << ": " << error;
    const pf::Bytes set = example::makeClientPolicies(kNow, settings.value_or(example::PolicySettings{}),
                                                      what.whitelist, what.tunneling, what.wrapped)
                              .configurations;
    std::map<int, std::string> versions;
    for (int type : {kOpenIn, kClipboard, kAuth, kTunneling, kAppConfig})
      if (std::string version = versionIn(set, type); !version.empty()) versions[type] = version;
    return versions;
  };
  const std::map<int, std::string> without = sent({""});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    const std::map<int, std::string> with = sent(row.with);
    std::set<int> typesWith, typesWithout;
    for (const auto& [type, version] : with) typesWith.insert(type);
    for (const auto& [type, version] : without) typesWithout.insert(type);
    EXPECT_EQ(typesWith, kEvery);
    EXPECT_EQ(typesWithout, kEvery);
    if (with.count(row.type) && without.count(row.type)) {
      EXPECT_NE(with.at(row.type), without.at(row.type));
    }
  }
  // Without the open-in line documents go to any app (the SDK's policy 1),
  // and without a gateway nothing is tunnelled: protoc reads both.
  const auto set = pf::Plist::read(example::makeClientPolicies(kNow, example::PolicySettings{}).configurations);
  ASSERT_TRUE(set && set->asDictionary());
  std::string texts;
  for (const std::string& key : set->asDictionary()->keys()) {
    const pf::Bytes* blob = set->asDictionary()->find(key)->asData();
    if (blob) texts += decode(std::string(blob->data(), blob->data() + blob->size()));
  }
  for (const char* line :
       {"[lw.wire.document_interaction_policy] {\n  policy_type: OpenInAllowed\n}", "[lw.wire.tunneling_policy] {\n}"})
    EXPECT_NE(texts.find(line), std::string::npos) << line << "\n" << texts;
}

// The SDK never logs below Status: a log-level line of a name under it gives
// Status, and the client app prints the level the app runs at.
TEST(ClientPolicyLogLevel, TheFieldIsTheLevelTheSDKRunsAt) {
  const struct {
    const char* name;
    const char* field;
  } rows[] = {
      {"Error", "logLevel=2"}, {"Warning", "logLevel=2"}, {"Status", "logLevel=2"},
      {"Info", "logLevel=3"},  {"Verbose", "logLevel=4"}, {"Debug", "logLevel=5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const auto settings = example::parsePolicyText(std::string("log-level = ") + row.name + "\n", "/", &error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(example::makeClientPolicies(kNow, *settings).fields.back(), row.field);
  }
}

// The clipboard line chooses the policy of an app with nobody to share
// copies with: blocked (the default) or allowed; an app with a whitelist
// gets the whitelist form whatever the line says. protoc reads each.
TEST(ClientPolicyClipboard, TheClipboardLineChoosesAnyPolicyTheSDKPublishes) {
  const example::ClipboardWhitelist tasks{{"com.example.tasks", pf::Bytes(32, 0x01)}};
  const struct {
    const char* file;
    bool whitelist;
    const char* field;
    const char* policyType;
  } rows[] = {
      {"", false, "pasteboardPolicy=0", "policy_type: ClipboardBlocked1"},
      {"clipboard = blocked\n", false, "pasteboardPolicy=0", "policy_type: ClipboardBlocked1"},
      {"clipboard = allowed\n", false, "pasteboardPolicy=1", "policy_type: ClipboardAllowed"},
      {"clipboard = allowed\n", true, "pasteboardPolicy=2", "policy_type: ClipboardSecureCopy"},
      {"clipboard = blocked\n", true, "pasteboardPolicy=2", "policy_type: ClipboardSecureCopy"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.file) + (row.whitelist ? " with a whitelist" : ""));
    std::string error;
    const auto settings = example::parsePolicyText(row.file, "/", &error);
    ASSERT_TRUE(settings) << error;
    const example::ClientPolicies policies =
        example::makeClientPolicies(kNow, *settings, row.whitelist ? tasks : example::ClipboardWhitelist{});
    EXPECT_EQ(policies.fields[2], row.field);
    const auto set = pf::Plist::read(policies.configurations);
    const pf::Plist* entry = set && set->asDictionary() ? set->asDictionary()->find("1") : nullptr;
    ASSERT_TRUE(entry && entry->asData());
    const std::string text =
        decode(std::string(entry->asData()->data(), entry->asData()->data() + entry->asData()->size()));
    EXPECT_NE(text.find("type_id: 101"), std::string::npos) << text;
    EXPECT_NE(text.find(row.policyType), std::string::npos) << text;
  }
}

// The tunnelling policy through the gateway the gateway's file describes,
// read by protoc with the schema: the set's fourth configuration, before the
// open-in policy (the set itself is read by Python in the cases above).
// Without a gateway it is there all the same, with no rules.
TEST(ClientPolicyTunnel, TheGatewayFileBecomesTheTunnellingPolicy) {
  const fs::path folder = lwtest::makeTempDirectory("lw-example-tunnel");
  const fs::path file = folder / "gateway.txt";
  std::ofstream(file) << "gatewayHost=gw.example\ngatewayPort=8443\n";
  EXPECT_FALSE(example::readGatewayFile(file.string())) << "a file without the certificate is not read";
  std::ofstream(file, std::ios::app) << "sitePort=9000\ncertificate=44455221\n";
  const auto gateway = example::readGatewayFile(file.string());
  fs::remove_all(folder);
  ASSERT_TRUE(gateway);
  const example::ClientPolicies policies =
      example::makeClientPolicies(kNow, exampleSettings(), {}, example::tunnelingPolicy(*gateway));
  const auto set = pf::Plist::read(policies.configurations);
  ASSERT_TRUE(set && set->asDictionary());
  ASSERT_EQ(set->asDictionary()->size(), 5u);
  const pf::Plist* entry = set->asDictionary()->find("3");
  ASSERT_TRUE(entry && entry->asData());
  const std::string text =
      decode(std::string(entry->asData()->data(), entry->asData()->data() + entry->asData()->size()));
  for (const char* line :
       {"type_id: 104", "uuid: \"example-policy-104-", "[lw.wire.tunneling_policy] {",
        "header_key: \"X-Example-Department\"", "header_value: \"Field Operations\"",
        "domain_regex_pattern: \"*.intranet.example\"", "port: 0", "service: \"wiki\"", "tollen_id: 1",
        "tollen_cert: \"DER!\"", "external_hostname: \"gw.example\"", "external_port: 8443", "protocol_version: 1"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ClientPolicyTunnel, AMalformedGatewayValueMeansNoGatewayAndSaysWhy) {
  const fs::path folder = lwtest::makeTempDirectory("lw-example-gateway");
  const fs::path file = folder / "gateway.txt";
  struct Row {
    const char* lines;
    const char* why;  // nullptr: accepted
  } rows[] = {
      {"gatewayHost=gw\ngatewayPort=8443\ncertificate=3082ABcd\n", nullptr},
      {"gatewayHost=gw\ngatewayPort=8443\ncertificate=zz\n", "certificate is not an even number of hex digits"},
      {"gatewayHost=gw\ngatewayPort=8443\ncertificate=308\n", "certificate is not an even number of hex digits"},
      {"gatewayHost=gw\ngatewayPort=8443\ncertificate=30 82\n", "certificate is not an even number of hex digits"},
      {"gatewayHost=gw\ngatewayPort=8443\ncertificate=\n", "certificate is not an even number of hex digits"},
      {"gatewayHost=gw\ngatewayPort=99999999999\ncertificate=30\n", "gatewayPort is not a port number (1 to 65535)"},
      {"gatewayHost=gw\ngatewayPort=84x3\ncertificate=30\n", "gatewayPort is not a port number (1 to 65535)"},
      {"gatewayHost=\ngatewayPort=8443\ncertificate=30\n", "gatewayHost is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    std::ofstream(file, std::ios::trunc) << row.lines;
    std::string malformed;
    const auto parsed = example::parseGatewayText(row.lines, &malformed);
    EXPECT_EQ(parsed.has_value(), row.why == nullptr);
    EXPECT_EQ(malformed, row.why ? row.why : "");
    // The file reader answers the same, and says why on standard error.
    ::testing::internal::CaptureStderr();
    const auto read = example::readGatewayFile(file.string());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read.has_value(), row.why == nullptr);
    if (row.why) {
      EXPECT_NE(said.find(std::string("no gateway: ") + file.string() + ": " + row.why), std::string::npos) << said;
    }
  }
  const auto accepted = example::parseGatewayText(rows[0].lines);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->certificate, (pf::Bytes{0x30, 0x82, 0xab, 0xcd}));
  fs::remove_all(folder);
}

// A gateway file the client app cannot read (a folder in its place, a pipe,
// one larger than any gateway writes) is no gateway for that check-in, said
// on standard error; the client app goes on. A missing file is the gateway
// not having written it yet: no gateway, without a word.
TEST(ClientPolicyTunnel, AnUnreadableGatewayFileMeansNoGatewayAndSaysWhy) {
  const fs::path folder = lwtest::makeTempDirectory("lw-example-gateway-kinds");
  fs::create_directory(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::ofstream(folder / "large") << "gatewayHost=gw\ngatewayPort=8443\ncertificate=" << std::string(2 << 20, 'a')
                                  << "\n";
  const struct {
    const char* name;
    const char* said;  // nullptr: nothing
  } rows[] = {
      {"folder", "a folder, not a file"},
      {"pipe", "not a regular file"},
      {"large", "larger than 1 MiB"},
      {"missing", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = folder / row.name;
    ::testing::internal::CaptureStderr();
    std::optional<example::GatewayInfo> read;
    EXPECT_NO_THROW(read = example::readGatewayFile(file.string()));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(read);
    EXPECT_EQ(said, row.said ? "[client] no gateway: " + file.string() + ": " + row.said + "\n" : "");
  }
  fs::remove_all(folder);
}

}  // namespace

// A policy file is read whole, before the client app starts: anything but a
// regular file of at most 1 MiB is refused with the reason, never read
// without end or through a folder.
TEST(PolicyFile, OnlyARegularFileOfBoundedSizeIsRead) {
  const fs::path folder = lwtest::makeTempDirectory("lw-example-policy-kinds");
  fs::create_directory(folder / "folder");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::ofstream(folder / "large") << std::string(1 << 20, '#') << "\n";
  std::ofstream(folder / "full") << "# " << std::string((1 << 20) - 3, 'x') << "\n";
  const struct {
    const char* name;
    const char* error;  // nullptr: read
  } rows[] = {
      {"full", nullptr},
      {"folder", "a folder, not a file"},
      {"pipe", "not a regular file"},
      {"large", "larger than 1 MiB"},
      {"missing", "cannot read the file: No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    std::optional<example::PolicySettings> read;
    EXPECT_NO_THROW(read = example::readPolicyFile(folder / row.name, &error));
    EXPECT_EQ(read.has_value(), row.error == nullptr);
    EXPECT_EQ(error, row.error ? row.error : "");
  }
  fs::remove_all(folder);
}

// Each line of a policy file either sets what it names or is refused with
// its number and the reason; nothing of a refused file is used.
TEST(PolicyFile, EachLineSetsItsValueOrIsRefusedWithItsNumberAndWhy) {
  using namespace std::string_view_literals;
  struct Row {
    std::string_view text;
    const char* error;  // nullptr: read
  } rows[] = {
      {"# none\n\n  \n", nullptr},
      {"log-level = Verbose\ncheckin-interval=30\nopen-in = a.b  c.d\n", nullptr},
      {"app-config.url = https://x/?a=b\n", nullptr},
      {"log-level = Loud\n", "line 1: log-level is none of Error, Warning, Status, Info, Verbose, Debug"},
      {"\ncheckin-interval = 0\n", "line 2: checkin-interval is not a whole number of seconds above 0"},
      {"checkin-interval = 5s\n", "line 1: checkin-interval is not a whole number of seconds above 0"},
      {"checkin-interval = 2147483647\n", nullptr},
      {"checkin-interval = 2147483648\n", "line 1: checkin-interval is more than 2147483647 seconds"},
      {"checkin-interval = 99999999999\n", "line 1: checkin-interval is more than 2147483647 seconds"},
      {"checkin-interval = -99999999999\n", "line 1: checkin-interval is not a whole number of seconds above 0"},
      {"clipboard-policy = blocked\n", "line 1: unknown name \"clipboard-policy\""},
      {"clipboard = allowed\nclipboard = blocked\n", nullptr},
      {"clipboard = open\n", "line 1: clipboard is neither allowed nor blocked"},
      {"app-config. = x\n", "line 1: unknown name \"app-config.\""},
      {"open-in com.example.tasks\n", "line 1: not a \"name = value\" line"},
      {"tunnel-gateway-file =\n", "line 1: tunnel-gateway-file names no file"},
      // The app configuration is a property list of text: what it cannot
      // hold is refused here, not sent as an empty configuration.
      {"app-config.city = Z\xc3\xbcrich\n", nullptr},
      {"\napp-config.city = Z\xfcrich\n", "line 2: the value of app-config.city is not UTF-8"},
      {"app-config.city = a\0b\n"sv, "line 1: the value of app-config.city holds a NUL"},
      {"app-config.ci\0ty = a\n"sv, "line 1: the app-config key holds a NUL"},
      {"app-config.ci\xffty = a\n", "line 1: the app-config key is not UTF-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string error;
    const auto settings = example::parsePolicyText(row.text, "/policies", &error);
    EXPECT_EQ(settings.has_value(), row.error == nullptr);
    EXPECT_EQ(error, row.error ? row.error : "");
  }
  std::string error;
  const auto read = example::parsePolicyText(
      "log-level = Verbose\ncheckin-interval=30\nopen-in = a.b  c.d\nopen-in = e.f\napp-config.url = https://x/?a=b\n"
      "tunnel-gateway-file = run/gw.txt\n",
      "/policies", &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(read->logLevel, "Verbose");
  EXPECT_EQ(read->checkinIntervalSeconds, 30);
  EXPECT_EQ(read->openIn, (std::vector<std::string>{"a.b", "c.d", "e.f"}));
  EXPECT_EQ(read->appConfig, (std::vector<std::pair<std::string, std::string>>{{"url", "https://x/?a=b"}}));
  EXPECT_EQ(read->tunnelGatewayFile, fs::path("/policies/run/gw.txt"));
  // What the app sees follows the file: open-in to any app and the SDK's
  // own log level when unset.
  const auto bare = example::parsePolicyText("auth-message = ok\n", "/", &error);
  ASSERT_TRUE(bare);
  EXPECT_EQ(
      example::makeClientPolicies(kNow, *bare).fields,
      (std::vector<std::string>{"authState=1", "authMessage=ok", "pasteboardPolicy=0", "config={}", "openInPolicy=1"}));
}
