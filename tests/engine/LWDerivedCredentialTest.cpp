// The derived-credential hand-off: the initializers' refusals, validation,
// the order of the send's checks, a round trip whose URL the test opens with
// OpenSSL under a key it derives itself and whose archive Python's plistlib
// reads, and the log lines that must never carry key bytes.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "EngineDoubles.h"
#include "engine/credentials/LWDerivedCredential.h"
#include "engine/credentials/LWDerivedCredentialService.h"
#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/objects/Array.h"
#include "platform/objects/DateObject.h"
#include "platform/objects/Dictionary.h"
#include "platform/objects/Number.h"
#include "platform/objects/String.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "tests/support/PythonPeer.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace dc = lw::msg::LWDerivedCredential;
namespace dcs = lw::msg::LWDerivedCredentialService;
using OptS = std::optional<std::string>;

const pf::Bytes kAppKey(32, 0x5A), kSharedKey(32, 0xA5);
const std::string kKeyMarker = "-----BEGIN EC PRIVATE KEY----- MHcCAQEEIBadSecretMarker";

pf::Id str(const std::string& text) { return pf::makeString(text); }
pf::Id data(const std::string& bytes) { return pf::make<pf::Data>(pf::Bytes::fromString(bytes)); }
pf::Id date(double sinceReference) {
  return pf::makeDate(pf::Date::fromTimeIntervalSinceReferenceDate(sinceReference));
}
pf::Id dict(std::vector<pf::Dictionary::Entry> entries) { return pf::makeDictionary(std::move(entries)); }
pf::Id payload(const pf::Id& tag, const pf::Id& cert, const pf::Id& key) {
  std::vector<pf::Dictionary::Entry> entries;
  if (tag) entries.emplace_back(str("tag"), tag);
  if (cert) entries.emplace_back(str("cert"), cert);
  if (key) entries.emplace_back(str("key"), key);
  return dict(std::move(entries));
}
pf::Id authentication() { return payload(str(LWDerivedCredentialTagAuthentication), data("CERT-A"), data("KEY-A")); }
pf::Id escrow(const pf::Id& credArray) {
  std::vector<pf::Dictionary::Entry> entries{{str("tag"), str(LWDerivedCredentialTagEscrow)}};
  if (credArray) entries.emplace_back(str("credArray"), credArray);
  return dict(std::move(entries));
}

pf::Id newCredential(const OptS& name, const OptS& serial, const pf::Id& expiration, const pf::Id& certificates) {
  return dc::initWithNameSerialNumberExpirationDateCertificates(
      pf::msg::NSObject::alloc(LWDerivedCredential::runtimeClass()), name, serial, expiration, certificates);
}
pf::Id credentialWith(std::vector<pf::Id> payloads) {
  return newCredential("Alice PIV", "0A1B", date(800000000), pf::makeArray(std::move(payloads)));
}
pf::Id newService(const OptS& brand, const OptS& scheme) {
  return dcs::initWithBrandCallbackScheme(pf::msg::NSObject::alloc(LWDerivedCredentialService::runtimeClass()), brand,
                                          scheme);
}
pf::Class* serviceClass() { return LWDerivedCredentialService::runtimeClass(); }

// Counts the facade's key derivations and can make the next ones fail,
// through a replacement of the facade's method (exchanged once per process).
std::atomic<int> gDerivations{0};
std::atomic<bool> gFailDerivation{false};
void watchDerivations() {
  static const pf::Replacement kDerive(facade::derivedAppKeyWithIdentifier, "dctest_");
  static const bool installed = [] {
    pf::Class* cls = Lanternway::runtimeClass();
    kDerive.addTo(cls, [](Lanternway* self, pf::Sel, const OptS& identifier, pf::ErrorOut error) -> pf::Id {
      ++gDerivations;
      if (gFailDerivation) {
        if (error) *error = pf::Error(LWErrorDomain, LWErrorKeysUnavailable);
        return nullptr;
      }
      return kDerive.original()(self, identifier, error);
    });
    return pf::exchangeMethods(cls, kDerive.target(), kDerive.original());
  }();
  ASSERT_TRUE(installed);
  gDerivations = 0;
  gFailDerivation = false;
}

enum class Client { Supports, Installed, Missing };

lwtest::InProcessAppOptions appOptions() {
  lwtest::InProcessAppOptions options = lwtest::engineAppOptions();
  options.otherApps = {{kLWClientAppBundleIdentifier, {"lanternway", "lanternwaydc"}, {}}};
  return options;
}

class DerivedCredentialTest : public ::testing::Test {
 protected:
  explicit DerivedCredentialTest(lwtest::InProcessAppOptions options = appOptions()) : app_(std::move(options)) {}
  void SetUp() override {
    watchDerivations();
    app_.launch(delegate_);
  }
  void TearDown() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    LWKeymaster::sharedInstance().lock();
  }
  // The wrapper's set-up (no application-class check), then readiness and keys as asked.
  void startEngine(bool ready, bool unlocked) {
    lw::msg::LanternwayWrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), delegate_,
                                                                      std::nullopt);
    if (ready) impl::notifyLanternwayReadyState(Lanternway_impl::shared());
    pf::drainMainQueue();
    if (unlocked) LWKeymaster::sharedInstance().unlockWithAppKey(kAppKey, kSharedKey);
    else LWKeymaster::sharedInstance().lock();
  }
  void stopEngine() {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    LWKeymaster::sharedInstance().lock();
  }
  void setClient(Client client) {
    const std::string id = kLWClientAppBundleIdentifier;
    std::vector<std::string> schemes{"lanternway"};
    if (client == Client::Supports) schemes.push_back("lanternwaydc");
    ASSERT_TRUE(app_.device().installApp({id, schemes, {}}).ok());
    ASSERT_TRUE(app_.device().setAppPresent(id, client != Client::Missing).ok());
  }
  std::vector<pf::URLDelivery> takeClientURLs() {
    auto taken = pf::URLMailbox(app_.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
    EXPECT_TRUE(taken.ok());
    return taken.ok() ? *taken : std::vector<pf::URLDelivery>{};
  }

  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_;
  std::shared_ptr<lwtest::TestDelegate> delegate_ =
      lwtest::TestDelegate::make(std::shared_ptr<lwtest::Journal>(&companions_.journal(), [](lwtest::Journal*) {}));
};

// --- Initializers -----------------------------------------------------------------------

TEST_F(DerivedCredentialTest, CredentialInitializerRefusesInOrder) {
  const pf::Id certs = pf::makeArray({authentication()});
  const struct Row {
    OptS name, serial;
    pf::Id expiration, certificates;
    const char* line;  // nullptr: accepted
  } rows[] = {
      {std::nullopt, "1", date(1), certs, "Derived credential name can not be empty."},
      {"", std::nullopt, nullptr, nullptr, "Derived credential name can not be empty."},
      {"n", "", date(1), certs, "Derived credential serial number can not be empty."},
      {"n", std::nullopt, nullptr, nullptr, "Derived credential serial number can not be empty."},
      {"n", "1", nullptr, certs, "Derived credential expiration date can not be empty."},
      {"n", "1", str("2030-01-01"), certs, "Derived credential expiration date can not be empty."},
      {"n", "1", date(1), nullptr, "Derived credential should have at least one certificate."},
      {"n", "1", date(1), pf::makeArray({}), "Derived credential should have at least one certificate."},
      {"n", "1", date(1), authentication(), "Derived credential should have at least one certificate."},
      {"n", "1", date(1), certs, nullptr},
  };
  for (const Row& row : rows) {
    pf::SystemLogCapture log;
    pf::Id credential = newCredential(row.name, row.serial, row.expiration, row.certificates);
    SCOPED_TRACE(row.line ? row.line : "accepted");
    EXPECT_EQ(credential == nullptr, row.line != nullptr);
    if (row.line) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], std::string("[Lanternway:Error] ") + row.line);
    }
  }

  // The credential keeps its own copy of the list.
  pf::Id list = pf::makeMutableArray({authentication()});
  pf::Id credential = newCredential("Alice", "42", date(7), list);
  ASSERT_TRUE(credential);
  pf::msg::NSMutableArray::addObject(list, str("later"));
  EXPECT_EQ(dc::name(credential), "Alice");
  EXPECT_EQ(dc::serialNumber(credential), "42");
  EXPECT_EQ(pf::msg::NSDate::timeIntervalSinceReferenceDate(dc::expirationDate(credential)), 7.0);
  EXPECT_EQ(pf::arrayItems(dc::certificates(credential))->size(), 1u);
}

TEST_F(DerivedCredentialTest, SupportAndTheServiceInitializerFollowTheClientApp) {
  startEngine(true, true);
  const struct Row {
    Client client;
    std::int64_t support;
    bool canSend;
  } rows[] = {
      {Client::Supports, LWDerivedCredentialSupported, true},
      {Client::Installed, LWDerivedCredentialNotSupported, false},
      {Client::Missing, LWDerivedCredentialClientNotInstalled, false},
  };
  for (const Row& row : rows) {
    setClient(row.client);
    SCOPED_TRACE(row.support);
    EXPECT_EQ(dcs::derivedCredentialSupport(serviceClass()), row.support);
    EXPECT_EQ(dcs::canSendCredential(serviceClass()), row.canSend);
    pf::SystemLogCapture log;
    pf::Id service = newService("Quorvane", "hostapp");
    EXPECT_EQ(service != nullptr, row.canSend);
    EXPECT_EQ(log.contains("[Lanternway:Error] The Quorvane client application is not installed."), !row.canSend);
  }
  // Secure services gone: the client app still supports it, but nothing can be sent.
  setClient(Client::Supports);
  LWKeymaster::sharedInstance().lock();
  EXPECT_FALSE(dcs::canSendCredential(serviceClass()));
  EXPECT_TRUE(newService("Quorvane", "hostapp"));

  const struct Texts {
    OptS brand, scheme;
    const char* line;
  } texts[] = {
      {"", "hostapp", "Brand name can not be empty."},
      {std::nullopt, "", "Brand name can not be empty."},
      {"Quorvane", "", "Callback scheme can not be empty."},
      {"Quorvane", std::nullopt, "Callback scheme can not be empty."},
  };
  for (const Texts& row : texts) {
    pf::SystemLogCapture log;
    EXPECT_FALSE(newService(row.brand, row.scheme));
    EXPECT_TRUE(log.contains(std::string("[Lanternway:Error] ") + row.line)) << row.line;
  }
  pf::Id service = newService("Quorvane", "hostapp");
  EXPECT_EQ(dcs::brand(service), "Quorvane");
  EXPECT_EQ(dcs::callbackScheme(service), "hostapp");
}

// --- Validation ---------------------------------------------------------------------------

TEST_F(DerivedCredentialTest, ValidationWalksEveryPayloadAndNamesOnlyClasses) {
  startEngine(true, true);
  pf::Id service = newService("Quorvane", "hostapp");
  ASSERT_TRUE(service);
  const pf::Id goodPair = dict({{str("cert"), data("C")}, {str("key"), data("K")}});
  const struct Row {
    const char* what;
    std::vector<pf::Id> payloads;
    bool valid;
    std::vector<std::string> lines;  // the Error lines, in order
  } rows[] = {
      {"one of each role",
       {authentication(), payload(str(LWDerivedCredentialTagSigning), data("c"), data("k")),
        payload(str(LWDerivedCredentialTagEncryption), data("c"), data("k"))},
       true,
       {}},
      {"escrow without credArray", {escrow(nullptr)}, true, {}},
      {"escrow with credentials", {escrow(pf::makeArray({goodPair, goodPair}))}, true, {}},
      {"payload not a dictionary",
       {data(kKeyMarker), authentication()},
       false,
       {"Certificate payload is not an instance of NSDictionary: NSData"}},
      {"tag is a number",
       {payload(pf::makeInteger(3), data("c"), data("k"))},
       false,
       {"Certificate tag is not valid or empty: NSNumber"}},
      {"tag missing", {payload(nullptr, data("c"), data("k"))}, false, {"Certificate tag is not valid or empty: nil"}},
      {"tag empty",
       {payload(str(""), data("c"), data("k"))},
       false,
       {"Certificate tag is not valid or empty: NSString"}},
      {"cert empty",
       {payload(str("t"), data(""), data("k"))},
       false,
       {"Certificate data is not valid or empty: NSData"}},
      {"cert a string",
       {payload(str("t"), str("PEM"), data("k"))},
       false,
       {"Certificate data is not valid or empty: NSString"}},
      {"key missing", {payload(str("t"), data("c"), nullptr)}, false, {"Private key is not valid or empty: nil"}},
      {"key as text",
       {payload(str("t"), data("c"), str(kKeyMarker))},
       false,
       {"Private key is not valid or empty: NSString"}},
      {"a failure stops the walk",
       {payload(str("t"), data("c"), nullptr), payload(str(""), data("c"), data("k"))},
       false,
       {"Private key is not valid or empty: nil"}},
      {"escrow element not a dictionary",
       {escrow(pf::makeArray({goodPair, data(kKeyMarker)}))},
       false,
       {"Certificate payload is not an instance of NSDictionary: NSData"}},
      {"escrow element without key",
       {escrow(pf::makeArray({dict({{str("cert"), data("C")}}), str("x")}))},
       false,
       {"Private key is not valid or empty: nil"}},
      {"credArray not a list",
       {escrow(data(kKeyMarker))},
       false,
       {"Certificate payload is not an instance of NSDictionary: NSData"}},
      // A failing escrow payload does not stop the walk: the next still logs.
      {"escrow failure, then a bad tag",
       {escrow(pf::makeArray({dict({{str("key"), data("K")}})})), payload(pf::makeBool(true), data("c"), data("k"))},
       false,
       {"Certificate data is not valid or empty: nil", "Certificate tag is not valid or empty: NSNumber"}},
      {"escrow failure, then valid",
       {escrow(pf::makeArray({str("x")})), authentication()},
       false,
       {"Certificate payload is not an instance of NSDictionary: NSString"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pf::Id credential = credentialWith(row.payloads);
    ASSERT_TRUE(credential);
    pf::SystemLogCapture log;
    EXPECT_EQ(dcs::validateDerivedCredential(service, credential), row.valid);
    std::vector<std::string> expected;
    for (const auto& line : row.lines) expected.push_back("[Lanternway:Error] " + line);
    EXPECT_EQ(log.lines(), expected);
  }
  EXPECT_FALSE(dcs::validateDerivedCredential(service, nullptr));
  EXPECT_FALSE(dcs::validateDerivedCredential(service, str("not a credential")));
}

// --- The send's checks ----------------------------------------------------------------------

struct SendRow {
  const char* what;
  bool validCredential, ready;
  Client client;
  bool unlocked;
  std::int64_t code;
  const char* text;
};

class DerivedCredentialSendOrder : public DerivedCredentialTest, public ::testing::WithParamInterface<SendRow> {};

TEST_P(DerivedCredentialSendOrder, TheFirstFailingCheckAnswers) {
  const SendRow& row = GetParam();
  // The service is made while the client app supports it; the send asks again.
  startEngine(row.ready, row.unlocked);
  pf::Id service = newService("Quorvane", "hostapp");
  ASSERT_TRUE(service);
  setClient(row.client);
  pf::Id credential = credentialWith({row.validCredential ? authentication() : escrow(str("x"))});

  std::optional<pf::Error> error;
  EXPECT_FALSE(dcs::sendDerivedCredentialWithError(service, credential, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "LWDerivedCredentialServiceErrorDomain");
  EXPECT_EQ(error->code(), row.code);
  EXPECT_EQ(error->localizedDescription(), row.text);
  // Nothing derived before the checks pass, nothing opened.
  EXPECT_EQ(gDerivations.load(), 0);
  EXPECT_TRUE(takeClientURLs().empty());
  // Without an error holder the answer is the same.
  EXPECT_FALSE(dcs::sendDerivedCredentialWithError(service, credential, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    EachCheckAlone, DerivedCredentialSendOrder,
    ::testing::Values(SendRow{"invalid", false, true, Client::Supports, true, -1001, "Derived credential is not valid"},
                      SendRow{"notReady", true, false, Client::Supports, true, -1005, "Lanternway is not ready yet"},
                      SendRow{"notSupported", true, true, Client::Installed, true, -1004,
                              "Quorvane client application does not support derived credentials"},
                      SendRow{"notInstalled", true, true, Client::Missing, true, -1003,
                              "Quorvane client application is not installed"},
                      SendRow{"locked", true, true, Client::Supports, false, -1002,
                              "Secure services are not available"},
                      // Earlier checks win over later ones.
                      SendRow{"invalidAndEverythingElse", false, false, Client::Missing, false, -1001,
                              "Derived credential is not valid"},
                      SendRow{"notReadyAndMissingAndLocked", true, false, Client::Missing, false, -1005,
                              "Lanternway is not ready yet"},
                      SendRow{"notSupportedAndLocked", true, true, Client::Installed, false, -1004,
                              "Quorvane client application does not support derived credentials"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(DerivedCredentialTest, FailuresAfterTheChecksAnswerSendFailed) {
  startEngine(true, true);
  pf::Id service = newService("Quorvane", "hostapp");
  ASSERT_TRUE(service);
  pf::Id valid = credentialWith({authentication()});
  // An escrow payload without credArray passes validation, but an object that
  // does not adopt secure coding cannot be archived.
  pf::Id unarchivable = credentialWith({dict(
      {{str("tag"), str(LWDerivedCredentialTagEscrow)}, {str("extra"), pf::msg::NSObject::new_(pf::rootClass())}})});
  const struct Row {
    const char* what;
    pf::Id credential;
    bool failDerivation;
    bool refuseOpening;
    std::vector<std::string> lines;
  } rows[] = {
      {"derivation",
       valid,
       true,
       false,
       {"[Error] Failed to derive key for transmitting derived credentials",
        "[Verbose] Derivation error: Error Domain=LWErrorDomain Code=1"}},
      {"archive", unarchivable, false, false, {"[Error] Encrypting certificate payload failed"}},
      {"opening", valid, false, true, {"[Error] Sending derived credentials to agent failed"}},
  };
  LWLog::setLogLevel(LWLogLevelDebug);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gFailDerivation = row.failDerivation;
    ASSERT_TRUE(
        app_.device()
            .scriptOpenURL("lanternwaydc", row.refuseOpening ? pf::OpenURLOutcome::Refused : pf::OpenURLOutcome::Opened)
            .ok());
    pf::SystemLogCapture log;
    std::optional<pf::Error> error;
    EXPECT_FALSE(dcs::sendDerivedCredentialWithError(service, row.credential, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), LWDerivedCredentialServiceErrorSendFailed);
    EXPECT_EQ(error->localizedDescription(), "Failed to send derived credentials. Please try again.");
    const auto all = log.lines();
    for (const auto& line : row.lines)
      EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(line, 0) == 0; }))
          << line;
    EXPECT_EQ(std::count(all.begin(), all.end(), "[Status] Sending derived credentials to agent"), 0);
    EXPECT_TRUE(takeClientURLs().empty());
  }
}

class DerivedCredentialLocalizedTest : public DerivedCredentialTest {
 protected:
  static lwtest::InProcessAppOptions localized() {
    lwtest::InProcessAppOptions options = appOptions();
    pf::PlistDictionary strings;
    strings.set("Lanternway is not ready yet", "Lanternway n'est pas encore prêt");
    options.bundle.localizedStrings = {{"en", strings}};
    return options;
  }
  DerivedCredentialLocalizedTest() : DerivedCredentialTest(localized()) {}
};

TEST_F(DerivedCredentialLocalizedTest, ErrorTextsComeFromTheMainBundle) {
  startEngine(false, true);
  pf::Id service = newService("Quorvane", "hostapp");
  std::optional<pf::Error> error;
  EXPECT_FALSE(dcs::sendDerivedCredentialWithError(service, credentialWith({authentication()}), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Lanternway n'est pas encore prêt");
}

// --- Round trip -------------------------------------------------------------------------------

pf::Bytes base64Decode(const std::string& text) {
  pf::Bytes out((text.size() / 4) * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  return pf::Bytes(out.data(), static_cast<std::size_t>(n) - padding);
}

// HMAC-SHA256 of the app key over "HOSTUN" + the identifier, by OpenSSL.
pf::Bytes transmissionKey() {
  // One literal: GCC 12 at -O2 warns falsely (-Warray-bounds) on
  // std::string("HOSTUN") + "..." when it inlines the moved string's copy.
  const std::string input =
      "HOSTUN"
      "BrambleOverlookPilgrimVoyages";
  unsigned char key[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kAppKey.data(), static_cast<int>(kAppKey.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), key, &length);
  return pf::Bytes(key, length);
}

// Opens a bundle (32-byte IV, 16-byte tag, ciphertext) with EVP AES-256-GCM.
std::optional<pf::Bytes> openBundle(const pf::Bytes& key, const pf::Bytes& bundle) {
  if (bundle.size() < 49) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  pf::Bytes plain(bundle.size() - 48);
  int length = 0, final = 0;
  std::vector<unsigned char> tag(bundle.data() + 32, bundle.data() + 48);
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), bundle.data()) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &length, bundle.data() + 48, static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + length, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Python resolves the archive by hand: its keys, "$top" with "Payload" only,
// every UID through "$objects", each class entry, then the values.
constexpr const char* kPythonReadsPayload = R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
assert sorted(a) == ['$archiver', '$objects', '$top', '$version'], sorted(a)
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000, a
assert list(a['$top']) == ['Payload'], a['$top']
o = a['$objects']
assert o[0] == '$null', o[0]
def deref(u):
    assert isinstance(u, plistlib.UID), u
    assert 0 < u.data < len(o), u
    return o[u.data]
def classname(x):
    c = deref(x['$class'])
    assert sorted(c) == ['$classes', '$classname'], c
    assert c['$classes'][0] == c['$classname'] and c['$classes'][-1] == 'NSObject', c
    return c['$classname']
def value(u):
    x = deref(u)
    if isinstance(x, (str, bytes)):
        return x
    name = classname(x)
    if name == 'NSDictionary':
        assert len(x['NS.keys']) == len(x['NS.objects'])
        return {value(k): value(v) for k, v in zip(x['NS.keys'], x['NS.objects'])}
    if name == 'NSArray':
        return [value(v) for v in x['NS.objects']]
    if name == 'NSDate':
        return ('date', x['NS.time'])
    raise AssertionError('unexpected class ' + name)
assert classname(deref(a['$top']['Payload'])) == 'NSDictionary'
p = value(a['$top']['Payload'])
expected = {
    'certificates': [
        {'tag': 'DerivedCredentialAuthentication', 'cert': b'CERT-A', 'key': b'KEY-A'},
        {'tag': 'DerivedCredentialEscrow', 'credArray': [{'cert': b'OLD-CERT', 'key': b'OLD-KEY'}]},
    ],
    'brand': 'Quorvane',
    'name': 'Alice PIV',
    'serial number': '0A1B',
    'expiration': ('date', 800000000.5),
    'callback scheme': 'hostapp-dc',
}
assert p == expected, p
print('ok')
)";

TEST_F(DerivedCredentialTest, RoundTripThroughOpenSSLAndPlistlib) {
  startEngine(true, true);
  pf::Id service = newService("Quorvane", "hostapp-dc");
  ASSERT_TRUE(service);
  pf::Id credential = newCredential(
      "Alice PIV", "0A1B", date(800000000.5),
      pf::makeArray({authentication(),
                     escrow(pf::makeArray({dict({{str("cert"), data("OLD-CERT")}, {str("key"), data("OLD-KEY")}})}))}));
  ASSERT_TRUE(credential);
  pf::SystemLogCapture log;
  std::optional<pf::Error> error;
  ASSERT_TRUE(dcs::sendDerivedCredentialWithError(service, credential, &error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(log.contains("[Status] Sending derived credentials to agent"));
  EXPECT_EQ(gDerivations.load(), 1);

  std::vector<pf::URLDelivery> urls = takeClientURLs();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].sourceApplication, "com.example.host");
  const std::string prefix = "lanternwaydc:///new?dc=";
  ASSERT_EQ(urls[0].url.rfind(prefix, 0), 0u) << urls[0].url;
  const std::string text = urls[0].url.substr(prefix.size());
  // Standard Base64, not percent-escaped.
  EXPECT_EQ(text.find('%'), std::string::npos);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  pf::Bytes bundle = base64Decode(text);
  std::optional<pf::Bytes> archive = openBundle(transmissionKey(), bundle);
  ASSERT_TRUE(archive) << "the bundle does not open under the key derived with OpenSSL";
  // The wrong key (the shared key's derivation) does not open it.
  EXPECT_FALSE(openBundle(pf::Bytes(32, 0), bundle));

  const std::filesystem::path dir = lwtest::makeTempDirectory("lw-dcred");
  const std::filesystem::path file = dir / "payload.archive";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive->data()), static_cast<std::streamsize>(archive->size()));
  lwtest::PythonRun run = lwtest::runPython(kPythonReadsPayload, {file.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  std::filesystem::remove_all(dir);

  // Each send seals afresh.
  ASSERT_TRUE(dcs::sendDerivedCredentialWithError(service, credential, nullptr));
  urls = takeClientURLs();
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].url.substr(prefix.size()), text);
}

// --- Logs ----------------------------------------------------------------------------------------

bool mentions(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& line : lines)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST_F(DerivedCredentialTest, NoKeyBytesReachTheLog) {
  pf::SystemLogCapture log;
  startEngine(true, true);
  // Set-up puts the level to Status; every line counts here.
  LWLog::setLogLevel(LWLogLevelDebug);
  pf::Id service = newService("Quorvane", "hostapp");
  ASSERT_TRUE(service);
  const pf::Id keyData = data(kKeyMarker);
  const std::vector<std::vector<pf::Id>> credentials = {
      {keyData},                                                             // key data as the payload
      {payload(str("t"), data("c"), str(kKeyMarker))},                       // key as text
      {payload(str("t"), keyData, nullptr)},                                 // key in place of the certificate
      {payload(keyData, data("c"), data("k"))},                              // key as the tag
      {escrow(pf::makeArray({keyData}))},                                    // key as an escrowed credential
      {escrow(keyData)},                                                     // key as the escrow list
      {payload(str(LWDerivedCredentialTagSigning), data("CERT"), keyData)},  // sent
  };
  for (const auto& payloads : credentials) {
    pf::Id credential = credentialWith(payloads);
    ASSERT_TRUE(credential);
    dcs::sendDerivedCredentialWithError(service, credential, nullptr);
  }
  gFailDerivation = true;
  dcs::sendDerivedCredentialWithError(service, credentialWith({payload(str("t"), data("c"), keyData)}), nullptr);
  gFailDerivation = false;

  // Nor does the credential's description.
  const std::string description =
      pf::msg::NSObject::description(credentialWith({payload(str("t"), data("c"), keyData)}));
  EXPECT_EQ(description.find("BadSecretMarker"), std::string::npos) << description;
  EXPECT_EQ(description.find(hex("BadSecretMarker")), std::string::npos) << description;

  const std::vector<std::string> lines = log.lines();
  EXPECT_TRUE(mentions(lines, "Private key is not valid or empty: NSString"));
  EXPECT_TRUE(mentions(lines, "Sending derived credentials to agent"));
  EXPECT_TRUE(mentions(lines, "Derivation error"));
  for (const std::string& needle : {std::string("BadSecretMarker"), hex("BadSecretMarker"), std::string("MHcCAQEE")})
    EXPECT_FALSE(mentions(lines, needle)) << needle;
  // Nor the transmission key, the app key, or the sealed payload.
  const pf::Bytes key = transmissionKey();
  EXPECT_FALSE(mentions(lines, hex(std::string(key.begin(), key.end())).substr(0, 16)));
  EXPECT_FALSE(mentions(lines, "5a5a5a5a"));
  EXPECT_FALSE(mentions(lines, "dc="));
}

}  // namespace
