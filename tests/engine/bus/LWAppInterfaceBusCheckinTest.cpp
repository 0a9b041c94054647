// The check-in exchange between the bus and the reference client app.

#include <gtest/gtest.h>

#include "engine/bus/LWAppInterfaceBus.h"
#include "dlp/pasteboard/LWPasteboardManager.h"
#include "engine/bus/LWSDKCapabilities.h"
#include "platform/dispatch/Clock.h"
#include "engine/bus/LWSDKCapabilities.h"
#include "platform/dispatch/Queue.h"
#include "tests/engine/bus/BusTestApp.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::BusTestApp;
using lwtest::kBusClientBundleId;
using lwtest::kBusHostBundleId;
using lwtest::ReferenceClientApp;
using lwtest::ReferenceClientOptions;

// Runs the check-in round trip between the bus in a simulated host app and a reference client.
// host.checkIn() yields the request URL, client.answerCheckIn() turns it into an answer URL,
// host.deliver() feeds that back, and the recorder holds the resulting callbacks in order.
// Clearing the recorder before a delivery leaves just that step's events to compare. A pending
// request refuses another one, so a second check-in has to follow a visit to the client app or a
// trip through the background.
pf::PlistDictionary parameters(bool firstTime = false, bool force = false, bool locked = false) {
  pf::PlistDictionary p;
  // The accented letter takes the name beyond ASCII, so the Base64 comparison also covers how its
  // bytes are encoded.
  p.set(LWAppInterfaceBusCheckinParameterKeyAppName, pf::Plist(std::string("Héllo App")));
  p.set(LWAppInterfaceBusCheckinParameterKeyAppVersion, pf::Plist(std::string("42")));
  p.set(LWAppInterfaceBusCheckinParameterKeyAppShortVersion, pf::Plist(std::string("4.2")));
  p.set(LWAppInterfaceBusCheckinParameterKeyLibraryVersion, pf::Plist(std::string("7.1.0")));
  p.set(LWAppInterfaceBusCheckinParameterKeyIsFirstTime, pf::Plist(firstTime));
  p.set(LWAppInterfaceBusCheckinParameterKeyIsForce, pf::Plist(force));
  // The URL carries the inverse of this value: the default false gives hasEncryptionKeys=yes, and
  // true, the "locked" case, gives hasEncryptionKeys=no.
  p.set(LWAppInterfaceBusCheckinParameterKeyHasEncryptionKeys, pf::Plist(locked));
  p.set(LWAppInterfaceBusCheckinParameterKeyShouldWaitForResult, pf::Plist(true));
  return p;
}

// Expected values are encoded with the client's Base64, the side that has to read them.
std::string b64(const std::string& text) { return ReferenceClientApp::base64(pf::Bytes::fromString(text)); }

TEST(BusCheckinURL, GoldenURLWithItsParametersInOrder) {
  BusTestApp host;
  auto url = host.checkIn(parameters());
  ASSERT_TRUE(url);
  // Key and salt are fresh; everything after them is fixed, unescaped Base64 or text.
  const std::string prefix = "lanternway:///checkIn?appPubKey=";
  // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
  // check.
  ASSERT_EQ(url->rfind(prefix, 0), 0u) << *url;
  const std::size_t bks = url->find("&bks=");
  const std::size_t appName = url->find("&appName=");
  ASSERT_NE(bks, std::string::npos);
  ASSERT_NE(appName, std::string::npos);
  // Comparing the whole tail, not single fragments, makes an added, missing or reordered parameter
  // fail. No wrapper version was passed, so wrapperVersion stays in the URL with an empty value.
  EXPECT_EQ(url->substr(appName),
            "&appName=" + b64("Héllo App") + "&appVersion=" + b64("42") + "&appShortVersion=" + b64("4.2") +
                "&libVersion=7.1.0&wrapperVersion=&waiting=yes&firstTimeCheckin=no&hasEncryptionKeys=yes"
                "&appVerification=yes&capabilities=" +
                LWSDKCapabilities::sdkCapabilities());
  // The key's text lies between the end of the prefix and "&bks=", hence the length bks -
  // prefix.size().
  const pf::Bytes publicKey = ReferenceClientApp::fromBase64(url->substr(prefix.size(), bks - prefix.size()));
  // 33 bytes with a first byte of 2 or 3 is the compressed form of a point on a 256-bit curve: one
  // byte for the parity of y, then 32 bytes of x.
  ASSERT_EQ(publicKey.size(), 33u);
  EXPECT_TRUE(publicKey.data()[0] == 2 || publicKey.data()[0] == 3);
  // 5 is the length of "&bks=": the salt's text starts at bks + 5 and ends where "&appName="
  // begins.
  EXPECT_EQ(ReferenceClientApp::fromBase64(url->substr(bks + 5, appName - bks - 5)).size(), 32u);
  EXPECT_EQ(host.recorder().events(), std::vector<std::string>{"will flip"});
}

// One row per flag or wrapper value. A null wrapper leaves that parameter out, and expected is a
// fragment that must occur somewhere in the URL.
struct FlagCase {
  const char* name;
  bool firstTime, force, locked;
  const char* wrapper;
  const char* expected;
};

class BusCheckinFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(BusCheckinFlags, CarryTheirValues) {
  const FlagCase& c = GetParam();
  BusTestApp host;
  pf::PlistDictionary p = parameters(c.firstTime, c.force, c.locked);
  // Leaving the key unset differs from setting it to an empty string; the "unwrapped" row covers
  // the unset case.
  if (c.wrapper) p.set(LWAppInterfaceBusCheckinParameterKeyWrapperVersion, pf::Plist(std::string(c.wrapper)));
  auto url = host.checkIn(p);
  ASSERT_TRUE(url);
  EXPECT_NE(url->find(c.expected), std::string::npos) << *url;
}

// The "forced" row shows that force alone gives firstTimeCheckin=yes, although firstTime is false.
// Each fragment ends in "&", so a longer value such as "3.0.1" could not pass for "3.0". The row
// names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusCheckinFlags,
    ::testing::Values(FlagCase{"firstTime", true, false, false, nullptr,
                               "&firstTimeCheckin=yes&hasEncryptionKeys=yes&"},
                      FlagCase{"forced", false, true, false, nullptr, "&firstTimeCheckin=yes&"},
                      FlagCase{"locked", false, false, true, nullptr, "&firstTimeCheckin=no&hasEncryptionKeys=no&"},
                      FlagCase{"unwrapped", false, false, false, nullptr, "&wrapperVersion=&waiting=yes&"},
                      FlagCase{"wrapped", false, false, false, "3.0", "&wrapperVersion=3.0&waiting=yes&"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeCase {
  const char* name;
  bool appVerification;
};

class BusWholeCheckin : public ::testing::TestWithParam<WholeCase> {};

TEST_P(BusWholeCheckin, DeliversSettingsKeysAndConfigurationsInOrder) {
  BusTestApp host;
  ReferenceClientOptions options;
  options.appVerification = GetParam().appVerification;
  // With verification on, the client mixes this digest into the bus key, so it has to equal the
  // one the host computes for itself or the answer will not open.
  options.hostExecutableDigest = BusTestApp::executableDigest();
  options.configurations = pf::Bytes::fromString("configurations envelope");
  options.settings = {"e"};
  ReferenceClientApp client(options);

  auto checkIn = host.checkIn(parameters());
  ASSERT_TRUE(checkIn);
  auto answer = client.answerCheckIn(*checkIn, kBusHostBundleId);
  ASSERT_TRUE(answer);
  // Drops the "will flip" of the request, so the order below starts with the first callback of the
  // answer.
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(*answer);
  EXPECT_TRUE(outcome.taken);
  EXPECT_FALSE(outcome.errorCode) << outcome.errorDescription;
  // The order is part of the contract: settings come before the keys, and the configurations come
  // after both keys.
  const std::vector<std::string> order{"settings", "app key", "first unlock key", "configurations"};
  EXPECT_EQ(host.recorder().events(), order);
  EXPECT_EQ(host.recorder().settings, "e");
  EXPECT_EQ(host.recorder().appKey, client.appKey());
  EXPECT_EQ(host.recorder().sharedKey, client.sharedKey());
  EXPECT_EQ(host.recorder().firstUnlockKey, client.firstUnlockKey());
  EXPECT_EQ(host.recorder().configurations, options.configurations);
  // The client's choice travels in the answer and becomes the bus's own setting.
  EXPECT_EQ(host.bus().appVerificationEnabled(), GetParam().appVerification);
  auto key = host.bus().busKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(pf::Bytes(key->view()), client.busKey());

  // A new request replaces the key pair: until the answer, the keys differ.
  host.visitClientApp();
  ASSERT_TRUE(host.checkIn(parameters()));
  key = host.bus().busKey();
  ASSERT_TRUE(key);
  EXPECT_NE(pf::Bytes(key->view()), client.busKey());
}

INSTANTIATE_TEST_SUITE_P(Cases, BusWholeCheckin,
                         ::testing::Values(WholeCase{"plain", false}, WholeCase{"appVerification", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The client derives its key from a digest other than the host's, so the two bus keys differ and
// the answer does not open. Unlike a stray or late answer, this one is reported as a failed
// verification and costs the bus its key.
TEST(BusCheckin, ClientSeeingAnotherExecutableFailsAppVerification) {
  BusTestApp host;
  ReferenceClientOptions options;
  options.appVerification = true;
  // It has the 32-byte size of a SHA-256 digest, so the content is what mismatches, not the
  // length.
  options.hostExecutableDigest = pf::Bytes(32, 0x5a);
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(*host.checkIn(parameters()), kBusHostBundleId);
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(*answer);
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorInvalidURL);
  EXPECT_EQ(host.recorder().events(), std::vector<std::string>{"verification failed"});
  EXPECT_FALSE(host.bus().busKey());  // retired
}

// The client has to read the reports while handling the request that carries them. It therefore
// needs a key it holds already, the one from the check-in before, since the new request changes
// the host's side of the key.
TEST(BusCheckin, ReportsGoOutUnderThePreviousCheckinsKey) {
  BusTestApp host;
  ReferenceClientApp client;
  auto first = host.checkIn(parameters());
  // No reports were passed, so the parameter is absent, not empty.
  ASSERT_FALSE(first->find("&rpt=") != std::string::npos);
  ASSERT_FALSE(host.deliver(*client.answerCheckIn(*first, kBusHostBundleId)).errorCode);
  // Saved before the second request, which replaces the host's key pair.
  const pf::Bytes previousKey = client.busKey();
  host.visitClientApp();

  pf::PlistDictionary p = parameters();
  p.set(LWAppInterfaceBusCheckinParameterKeyReportsData, pf::Plist(pf::Bytes::fromString("reports envelope")));
  // The activity is passed already encoded, and the URL must repeat this text unchanged.
  p.set(LWAppInterfaceBusCheckinParameterKeyEncodedActivity, pf::Plist(std::string("c2VhbGVk")));
  auto second = host.checkIn(p);
  ASSERT_TRUE(second);
  // Searching for both names in one string also checks that rpt follows lat directly.
  const std::size_t lat = second->find("&lat=c2VhbGVk&rpt=");
  ASSERT_NE(lat, std::string::npos) << *second;
  // Without a length, substr runs to the end of the URL, so this relies on rpt being the last
  // parameter.
  const pf::Bytes sealed =
      ReferenceClientApp::fromBase64(second->substr(lat + std::string("&lat=c2VhbGVk&rpt=").size()));
  EXPECT_EQ(ReferenceClientApp::open(previousKey, sealed), pf::Bytes::fromString("reports envelope"));
  // The same sealed reports are staged for the pasteboard.
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  EXPECT_EQ(client.readReports(kBusHostBundleId, previousKey), pf::Bytes::fromString("reports envelope"));
}

// Follows checkInRequested() through a cancelled opening and a successful one. The flag is set by
// the request, blocks further requests while it stands, and is cleared by a refusal or by entering
// the background.
TEST(BusCheckin, PendingFlagLifeCycleWithTheUserCancelling) {
  BusTestApp host;
  ASSERT_TRUE(host.device().scriptOpenURL("lanternway", pf::OpenURLOutcome::UserCancelled));
  pf::PlistDictionary p = parameters(false, true);
  ASSERT_TRUE(host.bus().checkinWithParameters(p));
  EXPECT_TRUE(host.bus().checkInRequested());
  EXPECT_FALSE(host.bus().checkinWithParameters(p));  // one pending already
  // The outcome of opening the URL reaches the bus through the main queue, so the flag is still
  // set until this drain.
  pf::drainMainQueue();
  // Refused: the flag is cleared and, the app being active, a new check-in is asked for.
  EXPECT_FALSE(host.bus().checkInRequested());
  EXPECT_EQ(host.recorder().events(), (std::vector<std::string>{"will flip", "needs checkin"}));
  EXPECT_TRUE(host.recorder().needsCheckinWaiting);
  // The new request keeps the force value of the one that was cancelled.
  EXPECT_TRUE(host.recorder().needsCheckinForce);

  // From here on the URL opens, so the flag stays set until the app goes to the background.
  ASSERT_TRUE(host.device().scriptOpenURL("lanternway", pf::OpenURLOutcome::Opened));
  ASSERT_TRUE(host.checkIn(p));
  EXPECT_TRUE(host.bus().checkInRequested());
  // A pending check-in also holds back termination.
  EXPECT_FALSE(host.bus().isReadyToTerminate());
  EXPECT_FALSE(host.bus().checkinWithParameters(p));
  // The application's state changes first and the bus is told afterwards, in the order resign,
  // background, foreground, active. The pending flag is gone once didEnterBackground() has run.
  host.application().resignActive();
  host.application().enterBackground();
  host.bus().didEnterBackground();
  EXPECT_FALSE(host.bus().checkInRequested());
  host.application().enterForeground();
  host.bus().didEnterForeground();
  host.application().becomeActive();
  EXPECT_TRUE(host.bus().checkinWithParameters(p));
}

// Without the client app there is nothing to open: the call returns false and leaves no pending
// flag that would block a later request.
TEST(BusCheckin, NoRequestWithoutTheClientApp) {
  BusTestApp host;
  ASSERT_TRUE(host.device().setAppPresent(kBusClientBundleId, false));
  EXPECT_FALSE(host.bus().checkinWithParameters(parameters()));
  EXPECT_FALSE(host.bus().checkInRequested());
}

// The value of one parameter of an answer URL.
std::string parameterOf(const std::string& url, const std::string& name) {
  // Takes the first "name=" it finds, so the name must not be the ending of an earlier parameter's
  // name.
  const std::size_t at = url.find(name + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// Works on its own copy of the URL and replaces just the value. The name must be present, as the
// position is used without a test for npos.
std::string withParameter(std::string url, const std::string& name, const std::string& value) {
  const std::size_t start = url.find(name + "=") + name.size() + 1;
  return url.replace(start, url.find('&', start) - start, value);
}

// An answer that fails to open changes nothing the bus holds: the bus key
// stays the one of the check-in's values, and the real answer still opens.
TEST(BusCheckin, AStrayAnswerChangesNothingStored) {
  lwtest::CheckedIn session;
  BusTestApp& host = session.host;
  host.visitClientApp();
  auto request = host.checkIn(parameters());
  ASSERT_TRUE(request);
  auto real = session.client.answerCheckIn(*request, kBusHostBundleId);
  ReferenceClientApp other;
  auto foreign = other.answerCheckIn(*request, kBusHostBundleId);
  ASSERT_TRUE(real && foreign);
  // Just the client's public key is swapped, while the sealed parts remain those of the real
  // answer. The key derived with the foreign public key therefore cannot open them.
  const std::string stray = withParameter(*real, "clientPubKey", parameterOf(*foreign, "clientPubKey"));
  // Guards the test itself: had the swap changed nothing, the stray would be the real answer.
  ASSERT_NE(stray, *real);

  // Read after the second request, so it already reflects that request's new key pair and not the
  // finished first check-in.
  const pf::Bytes before(host.bus().busKey()->view());
  host.recorder().clear();
  EXPECT_EQ(host.deliver(stray).errorCode, LWHandleURLErrorInvalidURL);
  EXPECT_TRUE(host.recorder().events().empty());
  ASSERT_TRUE(host.bus().busKey());
  EXPECT_EQ(pf::Bytes(host.bus().busKey()->view()), before) << "the stray's client key was not kept";
  // The real answer opening now shows that the stray did not use up the request's values.
  EXPECT_FALSE(host.deliver(*real).errorCode);
  EXPECT_EQ(pf::Bytes(host.bus().busKey()->view()), session.client.busKey());
}

// A late answer to the request before the last one, under app verification,
// opens under that request's values: it is ignored, not taken for a failed
// verification, and the answer to the last request opens.
TEST(BusCheckin, ALateAnswerIsNoFailedAppVerification) {
  BusTestApp host;
  ReferenceClientOptions options;
  options.appVerification = true;
  options.hostExecutableDigest = BusTestApp::executableDigest();
  ReferenceClientApp client(options);
  // Answered but held back; it is delivered after the second request has been made.
  auto late = client.answerCheckIn(*host.checkIn(parameters()), kBusHostBundleId);
  ASSERT_TRUE(late);
  host.visitClientApp();
  auto current = client.answerCheckIn(*host.checkIn(parameters()), kBusHostBundleId);
  ASSERT_TRUE(current);
  host.recorder().clear();
  EXPECT_EQ(host.deliver(*late).errorCode, LWHandleURLErrorInvalidURL);
  EXPECT_TRUE(host.recorder().events().empty()) << "no verification failure";
  EXPECT_FALSE(host.deliver(*current).errorCode);
  // The client's key is the one from its last answer, the one to the current request.
  EXPECT_EQ(pf::Bytes(host.bus().busKey()->view()), client.busKey());
}

// The system could not open the check-in URL (no confirmation was shown):
// the request is made again when the retry timer fires, not at once.
TEST(BusCheckin, ASystemErrorAsksAgainOnTheRetryTimer) {
  // Virtual time lets the test step up to the retry delay exactly, without waiting.
  pf::Clock::useVirtual(1.7e9);
  BusTestApp host;
  ASSERT_TRUE(host.device().scriptOpenURL("lanternway", pf::OpenURLOutcome::Refused));
  ASSERT_TRUE(host.bus().checkinWithParameters(parameters(false, true)));
  pf::drainMainQueue();
  // The flag is cleared at once even though the new request waits for the timer.
  EXPECT_FALSE(host.bus().checkInRequested());
  EXPECT_EQ(host.recorder().events(), std::vector<std::string>{"will flip"});
  // One second short of the delay nothing may be asked; the next advance of 1 reaches it exactly,
  // and the timer must fire then.
  pf::Clock::advance(LWAppInterfaceBusImpl::kOpeningRetryDelay - 1);
  pf::drainMainQueue();
  EXPECT_EQ(host.recorder().events(), std::vector<std::string>{"will flip"});
  pf::Clock::advance(1);
  pf::drainMainQueue();
  EXPECT_EQ(host.recorder().events(), (std::vector<std::string>{"will flip", "needs checkin"}));
  EXPECT_TRUE(host.recorder().needsCheckinForce);
  host.bus().stop();
}

}  // namespace
