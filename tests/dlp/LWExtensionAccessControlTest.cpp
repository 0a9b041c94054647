// Extension access control: the digest in the shared keychain item follows
// the app configuration; while a picker wants access a request notification
// is answered with a record that Python's plistlib reads and Python's hmac
// verifies under that digest; cancelling removes only the record's item; a
// record from foreign bytes is refused when its kinds are wrong.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dlp/accesscontrol/LWAccessControlRequest.h"
#include "dlp/accesscontrol/LWApplicationAccessControl.h"
#include "dlp/pasteboard/UIPasteboard+LWMessages.h"
#include "keys/keychain/NSData+LWKeychainAccessGroup.h"
#include "platform/app/AppProcess.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/DocumentControllers.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/ViewController.h"
#include "platform/app/Bundle.h"
#include "platform/device/DarwinNotifyCenter.h"
#include "tests/dlp/ClipboardHost.h"
#include "tests/dlp/OpenInApp.h"
#include "tests/support/AppProcessRunner.h"
#include "tests/support/PythonPeer.h"

namespace {

using openintest::OpenInApp;
const std::string kGroup = "group.com.example.shared";

pf::PlistDictionary sdkInfo() {
  pf::PlistDictionary sdk;
  sdk.set(kLWKeychainAccessGroupKey, kGroup);
  pf::PlistDictionary info;
  info.set("QV_LANTERNWAY", pf::Plist(sdk));
  return info;
}

pf::Plist configWithID(const std::optional<std::string>& id) {
  pf::PlistDictionary config;
  if (id) config.set(LWAccessControlIDKey, *id);
  return pf::Plist(config);
}

std::optional<pf::Bytes> storedDigest() {
  auto stored =
      LWKeychainAccessGroup::qvlwDataFromKeychainWithService(kAccessConstolService, kAccessControlAccount, kGroup);
  return stored ? std::optional<pf::Bytes>(pf::Bytes(stored->view())) : std::nullopt;
}

pf::Id realGeneral() {
  return lw::msg::UIPasteboard::lw_pasteboardWithName(pf::Pasteboard::runtimeClass(), *pf::UIPasteboardNameGeneral(),
                                                      false);
}

std::string hex(pf::ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// The record read with Python's plistlib, its signature checked with Python's
// hmac under DIGEST.
void expectPythonVerifies(const pf::Bytes& record, const pf::Bytes& digest) {
  const std::string path = (pf::temporaryDirectory() / "record.plist").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(record.data()), record.size());
  auto run = lwtest::runPython(
      "import sys, plistlib, hmac, hashlib, base64\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "assert raw.startswith(b'bplist00')\n"
      "r = plistlib.loads(raw)\n"
      "assert sorted(r) == ['kLWCryptoAlgorithmKey', 'kLWHashKey', 'kLWNonceTokenKey', 'kLWValidUntilKey', "
      "'kLWVersionInfoKey'], r\n"
      "v = r['kLWValidUntilKey']\n"
      "assert isinstance(v, float)\n"
      "text = repr(v)\n"
      "text = text[:-2] if text.endswith('.0') else text\n"
      "msg = (text + r['kLWNonceTokenKey'] + r['kLWCryptoAlgorithmKey'] + r['kLWVersionInfoKey']).encode()\n"
      "mac = base64.b64encode(hmac.new(bytes.fromhex(sys.argv[2]), msg, hashlib.sha256).digest()).decode()\n"
      "assert mac == r['kLWHashKey'], (mac, r)\n"
      "assert r['kLWVersionInfoKey'] == 'v1' and r['kLWCryptoAlgorithmKey'] == 'hmac-sha256'\n"
      "print('ok')\n",
      {path, hex(digest)});
  EXPECT_EQ(run.status, 0) << run.output;
}

// The record item of the general pasteboard, beside the user's.
std::optional<pf::Bytes> accessRecord(const pf::Id& pasteboard) {
  auto found =
      pf::msg::UIPasteboard::dataForPasteboardTypeInItemSet(pasteboard, kLWPasteboardAccessControlKey, std::nullopt);
  if (!found || found->empty()) return std::nullopt;
  return found->front();
}

TEST(LWExtensionAccessControl, TheKeychainDigestFollowsTheConfiguration) {
  OpenInApp host(sdkInfo(), {kGroup});
  auto control = LWApplicationAccessControl::sharedInstance();
  host.policies().internalConfig = configWithID("admin-id-42");
  control->updateAccessControlState();  // not asked for yet: nothing
  EXPECT_FALSE(storedDigest());
  control->enableAccessControl();
  EXPECT_EQ(storedDigest(), LWExtensionAccessControlHelper::calculateSHA256ForString("admin-id-42"));
  host.policies().internalConfig = configWithID("admin-id-43");
  control->updateAccessControlState();
  EXPECT_EQ(storedDigest(), LWExtensionAccessControlHelper::calculateSHA256ForString("admin-id-43"));
  host.policies().internalConfig = configWithID(std::nullopt);
  control->updateAccessControlState();
  EXPECT_FALSE(storedDigest());
  EXPECT_FALSE(control->currentAccessControlID());
}

TEST(LWExtensionAccessControl, ARequestIsAnsweredWithARecordPythonVerifies) {
  OpenInApp host(sdkInfo(), {kGroup});
  host.policies().internalConfig = configWithID("admin-id-42");
  LWApplicationAccessControl::sharedInstance()->enableAccessControl();
  pf::msg::UIPasteboard::setData(realGeneral(), pf::Bytes::fromString("user's text"), "public.utf8-plain-text");

  auto picker = LWRequestAccessDocumentPicker::sharedInstance();
  picker->requestAccess();
  picker->requestAccess();  // a second picker: one observer
  ASSERT_EQ(pf::notifyPost(kLWRequestAccessNotification), 0u);
  // The record is an item of its own beside the user's.
  auto record = [] { return accessRecord(realGeneral()); };
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return record().has_value(); }, 10)) << [&] {
    std::string all;
    for (const auto& line : host.log().lines()) all += line + "\n";
    return all;
  }();
  const pf::Bytes data = *record();

  expectPythonVerifies(data, *storedDigest());

  // Cancelling takes the record away and leaves the user's item.
  picker->cancelRequest();
  EXPECT_FALSE(record());
  EXPECT_TRUE(pf::msg::UIPasteboard::dataForPasteboardType(realGeneral(), "public.utf8-plain-text"));
  EXPECT_FALSE(picker->accessRequested());
}

TEST(LWExtensionAccessControl, RecordsFromForeignBytes) {
  auto bytes = [](pf::PlistDictionary d) { return *pf::Plist(std::move(d)).write(pf::PlistFormat::Binary); };
  pf::PlistDictionary good;
  good.set("kLWValidUntilKey", 1700000005.0);
  good.set("kLWNonceTokenKey", "n");
  good.set("kLWVersionInfoKey", "v1");
  good.set("kLWCryptoAlgorithmKey", "hmac-sha256");
  good.set("kLWHashKey", "h");
  auto parsed = LWAccessControlRequest::instanceFromData(bytes(good));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->validUntil, 1700000005.0);
  pf::PlistDictionary wrongKind = good;
  wrongKind.set("kLWNonceTokenKey", 7);
  EXPECT_FALSE(LWAccessControlRequest::instanceFromData(bytes(wrongKind)));
  pf::PlistDictionary wrongExpiry = good;
  wrongExpiry.set("kLWValidUntilKey", "soon");
  EXPECT_FALSE(LWAccessControlRequest::instanceFromData(bytes(wrongExpiry)));
  EXPECT_FALSE(LWAccessControlRequest::instanceFromData(
      *pf::Plist(pf::Plist::Array{pf::Plist("x")}).write(pf::PlistFormat::Binary)));
  EXPECT_FALSE(LWAccessControlRequest::instanceFromData(pf::Bytes::fromString("not a plist")));

  // The signed text of the expiry, and a description without the id.
  auto request = *LWAccessControlRequest::createRequestWithAccessControlID("secret-admin-id");
  request.validUntil = 1700000000.5;
  request.nonceToken = "N";
  request.cryptoAlgorithm = kLWExtensionAccessControlCryptoAlgorithm;
  request.versionString = kLWExtensionAccessControlVersion;
  EXPECT_EQ(LWExtensionAccessControlHelper::generateStringFromRequest(request), "1700000000.5Nhmac-sha256v1");
  request.cryptoHash = LWExtensionAccessControlHelper::calculateHMACForRequest(request);
  EXPECT_EQ(request.description().find("secret-admin-id"), std::string::npos);
  request.versionString = "v2";
  EXPECT_FALSE(LWExtensionAccessControlHelper::calculateHMACForRequest(request));
}

// Two app processes: the host app's picker wants access; the second app,
// playing the extension in the same keychain access group, posts the request,
// reads the record from the general pasteboard and verifies it with Python
// under the digest of the shared keychain item; the host's cancel takes away
// only the record's item.
constexpr const char* kAccessHost = "com.example.host";
constexpr const char* kAccessExtension = "com.example.host.share";
constexpr const char* kExtensionVerified = "com.example.test.extension-verified";
constexpr const char* kHostCancelled = "com.example.test.host-cancelled";

std::filesystem::path hostWaits() { return lwtest::currentApp().device().root() / "host-waits"; }

LW_APP_MAIN(AccessHostAsks) {
  cliptest::ClipboardHost host(cliptest::HostOptions{.policy = 1});
  host.script().internalAppConfig = configWithID("admin-id-42");
  LWApplicationAccessControl::sharedInstance()->enableAccessControl();
  pf::msg::UIPasteboard::setData(realGeneral(), pf::Bytes::fromString("user's text"), "public.utf8-plain-text");
  bool verified = false;
  pf::darwinNotifyCenter()->addObserver(&verified, kExtensionVerified,
                                        [&verified](const std::string&) { verified = true; });
  auto picker = LWRequestAccessDocumentPicker::sharedInstance();
  picker->requestAccess();
  std::ofstream(hostWaits()) << "asked";
  EXPECT_TRUE(lwtest::waitUntil([&verified] { return verified; }));
  picker->cancelRequest();
  pf::notifyPost(kHostCancelled);
  pf::darwinNotifyCenter()->removeObserver(&verified, kExtensionVerified);
  return 0;
}

LW_APP_MAIN(AccessExtensionVerifies) {
  bool cancelled = false;
  pf::darwinNotifyCenter()->addObserver(&cancelled, kHostCancelled,
                                        [&cancelled](const std::string&) { cancelled = true; });
  pf::Id general = pf::Pasteboard::general();
  EXPECT_FALSE(accessRecord(general));
  EXPECT_EQ(pf::notifyPost(kLWRequestAccessNotification), 0u);
  EXPECT_TRUE(lwtest::waitUntil([&] { return accessRecord(general).has_value(); }));
  auto digest = storedDigest();
  EXPECT_EQ(digest, LWExtensionAccessControlHelper::calculateSHA256ForString("admin-id-42"));
  if (auto record = accessRecord(general); record && digest) expectPythonVerifies(*record, *digest);
  pf::notifyPost(kExtensionVerified);
  EXPECT_TRUE(lwtest::waitUntil([&cancelled] { return cancelled; }));
  EXPECT_FALSE(accessRecord(general));
  EXPECT_TRUE(pf::msg::UIPasteboard::dataForPasteboardType(general, "public.utf8-plain-text"));
  pf::darwinNotifyCenter()->removeObserver(&cancelled, kHostCancelled);
  return 0;
}

TEST(LWExtensionAccessControl, AnExtensionInAnotherAppProcessVerifiesTheRecord) {
  lwtest::TempDevice device;
  ASSERT_TRUE(device->installApp({kAccessHost, {}, {kGroup}}).ok());
  pf::AppBundleContents bundle;
  bundle.infoPlist = sdkInfo();
  ASSERT_TRUE(pf::writeAppBundle(*device, kAccessHost, bundle).ok());
  ASSERT_TRUE(device->installApp({kAccessExtension, {}, {kGroup}}).ok());
  lwtest::AppForkServer server;
  int host = server.startApp({device.root(), kAccessHost, "AccessHostAsks"});
  ASSERT_TRUE(lwtest::waitUntil([&] { return std::filesystem::exists(device.root() / "host-waits"); }));
  EXPECT_EQ(0, server.runApp({device.root(), kAccessExtension, "AccessExtensionVerifies"}));
  EXPECT_EQ(0, server.waitApp(host));
}

}  // namespace

namespace {

// The older path, while an older Foliomere is installed: the whole general
// pasteboard holds a 30-second record, re-posted by a 3-second timer once it
// expires (near 33 s) or when the record there is not this app's.
// Document pickers that import or open and document browsers ask for
// extension access while they are shown; pickers that export or move do
// not. While asked for, a request is answered with a record; when the
// controller goes, the record goes with the request.
TEST(LWExtensionAccessControl, PickersAndBrowsersAskForAccessWhileShownExceptExportAndMove) {
  OpenInApp host(sdkInfo(), {kGroup});
  host.policies().internalConfig = configWithID("admin-id-42");
  LWApplicationAccessControl::sharedInstance()->enableAccessControl();
  auto picker = LWRequestAccessDocumentPicker::sharedInstance();
  namespace pick = pf::msg::UIDocumentPickerViewController;
  namespace vc = pf::msg::UIViewController;
  const pf::URL document = OpenInApp::document("a.pdf");
  auto pickerIn = [&](std::uint64_t mode) {
    return pick::initWithURL(pf::msg::NSObject::alloc(pf::DocumentPicker::pickerClass()), document, mode);
  };
  struct Row {
    const char* name;
    std::function<pf::Id()> make;
    bool asks;
  };
  const Row rows[] = {
      {"import picker", [&] { return pickerIn(0); }, true},
      {"open picker", [&] { return pickerIn(1); }, true},
      {"export picker", [&] { return pickerIn(2); }, false},
      {"move picker", [&] { return pickerIn(3); }, false},
      {"browser", [] { return pf::classCreateInstance(pf::DocumentPicker::browserClass()); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::Id controller = row.make();
    vc::viewWillAppear(controller, true);
    EXPECT_EQ(picker->accessRequested(), row.asks);
    if (row.asks) {
      ASSERT_EQ(pf::notifyPost(kLWRequestAccessNotification), 0u);
      ASSERT_TRUE(pf::runMainLoopUntil([] { return accessRecord(realGeneral()).has_value(); }, 10));
    }
    vc::viewWillDisappear(controller, true);
    EXPECT_FALSE(picker->accessRequested());
    EXPECT_FALSE(accessRecord(realGeneral()));
  }
}

// A request that arrives while the app is in the background is discarded:
// no record reaches the pasteboard.
TEST(LWExtensionAccessControl, ARequestInTheBackgroundIsDiscarded) {
  OpenInApp host(sdkInfo(), {kGroup});
  host.policies().internalConfig = configWithID("admin-id-42");
  LWApplicationAccessControl::sharedInstance()->enableAccessControl();
  auto picker = LWRequestAccessDocumentPicker::sharedInstance();
  picker->requestAccess();
  pf::Application::shared()->enterBackground();
  ASSERT_EQ(pf::notifyPost(kLWRequestAccessNotification), 0u);
  ASSERT_TRUE(pf::runMainLoopUntil(
      [&] {
        return host.log().contains("We received a request, but some one canceled us. So just discard the request.");
      },
      10));
  EXPECT_FALSE(accessRecord(realGeneral()));
  EXPECT_TRUE(picker->accessRequested());
  pf::Application::shared()->enterForeground();
  ASSERT_EQ(pf::notifyPost(kLWRequestAccessNotification), 0u);
  EXPECT_TRUE(pf::runMainLoopUntil([] { return accessRecord(realGeneral()).has_value(); }, 10));
  picker->cancelRequest();
}

TEST(LWExtensionAccessControlOlderPath, RecordsAreKeptFreshOnTheVirtualClock) {
  pf::SystemLogCapture quiet;
  pf::Clock::useVirtual();
  struct RealAgain {
    ~RealAgain() { pf::Clock::useReal(); }
  } realAgain;
  hooks_test::HookApp app(
      hooks_test::HookAppOptions{.infoPlist = sdkInfo(),
                                 .otherApps = {pf::InstalledApp{"com.example.foliomere", {"db-k7wrt03pqxz8m1v"}, {}}},
                                 .appGroups = {kGroup}});
  app.launch(nullptr);
  app.setUpEngine();
  app.makeReady();
  app.policies().internalConfig = configWithID("admin-id-42");
  ASSERT_TRUE(LWRequestAccessDocumentPicker::shouldUseOldAndBusted());
  auto picker = LWRequestAccessDocumentPicker::sharedInstance();

  // Cancelling without a request leaves the user's clipboard alone.
  pf::msg::UIPasteboard::setData(realGeneral(), pf::Bytes::fromString("user's text"), "public.utf8-plain-text");
  picker->cancelRequest();
  EXPECT_TRUE(pf::msg::UIPasteboard::dataForPasteboardType(realGeneral(), "public.utf8-plain-text"));

  auto current = [] {
    auto data = pf::msg::UIPasteboard::dataForPasteboardType(realGeneral(), kLWPasteboardAccessControlKey);
    return data && !data->empty() ? LWAccessControlRequest::instanceFromData(*data) : std::nullopt;
  };
  const double start = pf::Clock::now();
  picker->requestAccess();
  auto first = current();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->validUntil, start + 30.0);
  EXPECT_FALSE(pf::msg::UIPasteboard::dataForPasteboardType(realGeneral(), "public.utf8-plain-text"));
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return current() && current()->nonceToken != first->nonceToken; }, 60));
  const double reposted = pf::Clock::now() - start;
  EXPECT_GE(reposted, 30.0);
  EXPECT_LE(reposted, 33.5);

  // A far-future record this app did not write is replaced at the next tick.
  LWAccessControlRequest planted = *current();
  planted.validUntil = pf::Clock::now() + 1e6;
  planted.nonceToken = "planted";
  pf::msg::UIPasteboard::setData(realGeneral(), *planted.archivedData(), kLWPasteboardAccessControlKey);
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return current() && current()->nonceToken != "planted"; }, 3.5));

  // In the background the record is blanked and not put back while there.
  pf::Application::shared()->enterBackground();
  auto blank = pf::msg::UIPasteboard::dataForPasteboardType(realGeneral(), kLWPasteboardAccessControlKey);
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  const double hidden = pf::Clock::now();
  pf::runMainLoopUntil([&] { return pf::Clock::now() >= hidden + 7; }, 7.5);
  EXPECT_FALSE(current());
  pf::Application::shared()->enterForeground();
  ASSERT_TRUE(pf::runMainLoopUntil([&] { return current().has_value(); }, 3.5));

  picker->cancelRequest();
  EXPECT_FALSE(current());
  EXPECT_FALSE(picker->accessRequested());
}

}  // namespace
