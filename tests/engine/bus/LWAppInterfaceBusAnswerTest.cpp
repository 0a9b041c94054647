// Answers the bus refuses: each gives its error and no callback.

#include <gtest/gtest.h>

#include "engine/bus/LWAppInterfaceBus.h"
#include "base/LWLog.h"
#include "base/LWLogHooks.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "tests/engine/bus/BusTestApp.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::BusTestApp;
using lwtest::kBusClientBundleId;
using lwtest::kBusHostBundleId;
using lwtest::ReferenceClientApp;
using lwtest::ReferenceClientMisbehaviour;
using lwtest::ReferenceClientOptions;

// One row of the table. The defaults describe the usual refusal, an answer from the client app
// with no callbacks, so a row names only what differs.
struct AnswerCase {
  const char* name;
  ReferenceClientMisbehaviour misbehave;
  int expectedError;
  std::vector<std::string> expectedEvents{};
  const char* source = kBusClientBundleId;
};

// Each helper starts from default behaviour and changes one thing, so a row's error can be traced
// to a single defect.
ReferenceClientMisbehaviour repeat(const char* name) {
  ReferenceClientMisbehaviour m;
  m.repeat[name] = 1;
  return m;
}
// The table uses 79 and 81, one byte either side of 80, so a check that only set a minimum or a
// maximum would fail one of the rows.
ReferenceClientMisbehaviour appKeyLength(std::size_t n) {
  ReferenceClientMisbehaviour m;
  m.sealedAppKeyLength = n;
  return m;
}
// Taking a pointer to member lets one helper set whichever bool the row names.
ReferenceClientMisbehaviour flag(bool ReferenceClientMisbehaviour::*member) {
  ReferenceClientMisbehaviour m;
  m.*member = true;
  return m;
}

class BusAnswerTable : public ::testing::TestWithParam<AnswerCase> {};

// Sends one faulty answer through a complete check-in. The URL must still count as taken, because
// the bus recognises it as its own even while refusing it.
TEST_P(BusAnswerTable, MalformedAnswerGivesItsErrorAndNoCallback) {
  const AnswerCase& c = GetParam();
  BusTestApp host;
  ReferenceClientOptions options;
  // Configurations and activity are filled in for every row, so the "cfg" and "lat" rows have
  // something to repeat and an early callback for either would be noticed.
  options.configurations = pf::Bytes::fromString("cfg");
  options.activity = "YWN0aXZpdHk=";
  options.misbehave = c.misbehave;
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  ASSERT_TRUE(answer);
  // Drops whatever the check-in itself recorded, so the comparison below sees only the delivery.
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(*answer, c.source);
  EXPECT_TRUE(outcome.taken);
  EXPECT_EQ(outcome.errorCode, c.expectedError);
  // The description is looked up from the expected code, so the rows need not carry texts.
  EXPECT_EQ(outcome.errorDescription, LWAppInterfaceBusImpl::errorDescriptionForCode(c.expectedError));
  EXPECT_EQ(host.recorder().events(), c.expectedEvents);
}

// The repeat rows cover six parameters. Settings are left out because a repeat of them is
// accepted, as the next test shows. The last row sends a well-formed answer and changes only the
// source app, so the sender alone causes the refusal. Row names become test names, which is why
// they have no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusAnswerTable,
    ::testing::Values(AnswerCase{"appKey79", appKeyLength(79), LWHandleURLErrorInvalidURL},
                      AnswerCase{"appKey81", appKeyLength(81), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedClientKey", repeat("clientPubKey"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedAppKey", repeat("ak"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedSharedKey", repeat("sk"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedFirstUnlockKey", repeat("fk"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedConfigurations", repeat("cfg"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"repeatedActivity", repeat("lat"), LWHandleURLErrorInvalidURL},
                      AnswerCase{"appKeyWithoutSharedKey", flag(&ReferenceClientMisbehaviour::omitSharedKey),
                                 LWHandleURLErrorInvalidURL},
                      AnswerCase{"sealedUnderAnotherKey", flag(&ReferenceClientMisbehaviour::sealUnderWrongKey),
                                 LWHandleURLErrorInvalidURL},
                      AnswerCase{"noClientKey", flag(&ReferenceClientMisbehaviour::omitClientPublicKey),
                                 LWHandleURLErrorMissingClientKey},
                      AnswerCase{"notFromTheClientApp", {}, LWHandleURLErrorInvalidURL, {}, "com.example.other"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two settings values, "e" then "l", give one callback carrying "l". Leaving out both app keys is
// allowed and just drops the "app key" event, whereas the table shows that leaving out the shared
// key alone is refused.
TEST(BusAnswer, RepeatedSettingsUseTheLastAndKeylessAnswerSkipsTheAppKeys) {
  BusTestApp host;
  ReferenceClientOptions options;
  options.settings = {"e", "l"};
  options.configurations = pf::Bytes::fromString("cfg");
  options.misbehave.omitAppAndSharedKeys = true;
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(*answer);
  EXPECT_FALSE(outcome.errorCode);
  EXPECT_EQ(host.recorder().events(), (std::vector<std::string>{"settings", "first unlock key", "configurations"}));
  EXPECT_EQ(host.recorder().settings, "l");
}

// Activity is handed over last, so a refusal cannot take back the settings and keys already
// delivered. The caller sees an error although those callbacks ran.
TEST(BusAnswer, ActivityRefusedByTheDelegateFailsAfterTheCallbacks) {
  BusTestApp host;
  ReferenceClientOptions options;
  options.activity = "YWN0aXZpdHk=";
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  host.recorder().acceptActivity = false;
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(*answer);
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorInvalidURL);
  // No "configurations" event is expected, since this client was given none to send.
  EXPECT_EQ(host.recorder().events(),
            (std::vector<std::string>{"settings", "app key", "first unlock key", "activity"}));
  // The delegate receives the decoded bytes, not the base64 text set in the options.
  EXPECT_EQ(host.recorder().activity, pf::Bytes::fromString("activity"));
}

TEST(BusAnswer, SchemesPathsAndFreshProcess) {
  BusTestApp host;
  // A fresh process: no check-in request, so no bus key.
  LWBusURLOutcome outcome = host.deliver(
      "lwcom.example.host:///appConfigurationsUpdated?clientPubKey=" + ReferenceClientApp::base64(pf::Bytes(33, 2)) +
      "&fk=" + ReferenceClientApp::base64(pf::Bytes(80, 1)));
  EXPECT_TRUE(outcome.taken);
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorNoBusKey);

  // The right scheme with an unknown path is neither taken nor an error, unlike a foreign scheme
  // below, which is not taken but does report one.
  outcome = host.deliver("lwcom.example.host:///somethingElse?x=1");
  EXPECT_FALSE(outcome.taken);
  EXPECT_FALSE(outcome.errorCode);

  outcome = host.deliver("otherscheme:///appConfigurationsUpdated?x=1");
  EXPECT_FALSE(outcome.taken);
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorInvalidScheme);

  // The bus has no key here either, yet the missing client key is what gets reported, so that
  // check comes before the one for the bus key.
  outcome = host.deliver("lwcom.example.host:///appConfigurationsUpdated");
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorMissingClientKey);
  EXPECT_TRUE(host.recorder().events().empty());
}

TEST(BusAnswer, PlusSurvivesPercentDecodingAndEscapesAreDecoded) {
  BusTestApp host;
  ReferenceClientApp client;
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  // Escape every "/" of the values: the bus percent-decodes them, and keeps
  // each "+" as it is rather than turning it into a space.
  const std::size_t query = answer->find('?');
  // The part before "?" is copied untouched, because its slashes belong to the URL's structure and
  // must not be escaped.
  std::string escaped = answer->substr(0, query);
  for (char ch : answer->substr(query)) escaped += ch == '/' ? std::string("%2F") : std::string(1, ch);
  // The base64 text depends on the keys, so it may hold no "+" or no "/". Without both, the test
  // would prove nothing and is skipped.
  if (answer->find('+') == std::string::npos || escaped == *answer) GTEST_SKIP() << "no '+' or '/' this time";
  host.recorder().clear();
  LWBusURLOutcome outcome = host.deliver(escaped);
  EXPECT_FALSE(outcome.errorCode);
  EXPECT_EQ(host.recorder().firstUnlockKey, client.firstUnlockKey());
}

// Runs a check-in plus an activity write and read with debug logging on, then searches every
// captured line for the key material.
TEST(BusAnswer, KeyMaterialReachesTheLogOnlyRedacted) {
  LWLog::setLogLevel(LWLogLevelDebug);
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it has to be removed before that vector goes out of
  // scope.
  auto token = LWLogHooks::addLineSink([&](std::string_view line) { lines.emplace_back(line); });
  {
    BusTestApp host;
    ReferenceClientApp client;
    auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
    ASSERT_FALSE(host.deliver(*answer).errorCode);
    // A repeated byte makes leaks easy to spot in several forms: 0x7e prints as "7e7e7e7e" in hex,
    // as "~~~~" in raw text, and begins "fn5+fn5+" in base64. Eight characters are enough to catch
    // a shortened print too.
    const pf::Bytes activityKey(32, 0x7e);
    host.bus().writeActivityData(pf::Bytes::fromString("record"), activityKey);
    host.bus().readActivitiesWithKey(activityKey);
    const std::vector<std::string> secrets{ReferenceClientApp::base64(client.appKey()),
                                           ReferenceClientApp::base64(client.sharedKey()),
                                           ReferenceClientApp::base64(client.firstUnlockKey()),
                                           ReferenceClientApp::base64(activityKey).substr(0, 8),
                                           "7e7e7e7e",
                                           "~~~~"};
    // Guards against an empty pass: if no lines were captured, the searches would all succeed.
    // Seeing the redacted line shows that key handling was really logged.
    bool sawRedacted = false;
    for (const std::string& line : lines) {
      for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
      sawRedacted = sawRedacted || line.find("Received fk <redacted>") != std::string::npos;
    }
    EXPECT_TRUE(sawRedacted);
  }
  LWLogHooks::remove(token);
}

// One parameter of an answer URL taken out, or its value replaced.
std::string withoutParameter(const std::string& url, const std::string& name) {
  const std::size_t query = url.find('?') + 1;
  std::string kept;
  std::size_t start = query;
  // The bound is inclusive, and the last component sets start to size + 1, which ends the loop.
  // For "u?a=1&fk=2&b=3" without "fk", the components "a=1" and "b=3" are kept and joined as
  // "u?a=1&b=3".
  while (start <= url.size()) {
    std::size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string component = url.substr(start, end - start);
    // Matching name plus "=" at the very start keeps a longer name that merely ends the same way
    // from being removed.
    if (component.rfind(name + "=", 0) != 0) kept += (kept.empty() ? "" : "&") + component;
    start = end + 1;
  }
  return url.substr(0, query) + kept;
}
std::string withValue(std::string url, const std::string& name, const std::string& value) {
  // The separator is part of the search so that a longer name ending in this one does not match.
  // The "?" form covers the first parameter. The name must be present in the URL.
  std::size_t at = url.find("&" + name + "=");
  if (at == std::string::npos) at = url.find("?" + name + "=");
  // Skips the separator, the name and "=". In "?cfg=AB&fk=C" with "cfg", at is 0 and start is 0 +
  // 3 + 2 = 5, the "A".
  const std::size_t start = at + name.size() + 2;
  // For the last parameter find gives npos, and the oversized length makes replace run to the end
  // of the string.
  return url.replace(start, url.find('&', start) - start, value);
}

// Without "fk" an answer fails before any callback; "cfg" that does not open
// fails after the keys were handed over, with its own Error line (no final
// period).
TEST(BusAnswer, NoFirstUnlockKeyAndConfigurationsThatDoNotOpen) {
  // One check-in serves all three deliveries: the failed ones leave the bus key usable, as the
  // last delivery still opens its keys.
  BusTestApp host;
  ReferenceClientOptions options;
  options.configurations = pf::Bytes::fromString("cfg");
  ReferenceClientApp client(options);
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  ASSERT_TRUE(answer);
  host.recorder().clear();
  pf::SystemLogCapture log;
  EXPECT_EQ(host.deliver(withoutParameter(*answer, "fk")).errorCode, LWHandleURLErrorInvalidURL);
  EXPECT_TRUE(host.recorder().events().empty());
  EXPECT_EQ(log.count("[Lanternway:Error] Invalid lwcom.example.host: URL."), 1u);
  // An "fk" that does not open under the bus key fails the same way.
  const std::string keySealedElsewhere =
      ReferenceClientApp::base64(ReferenceClientApp::seal(pf::Bytes(32, 9), pf::Bytes(32, 3)));
  EXPECT_EQ(host.deliver(withValue(*answer, "fk", keySealedElsewhere)).errorCode, LWHandleURLErrorInvalidURL);
  EXPECT_TRUE(host.recorder().events().empty());
  // The capture was not cleared in between, so this counts both refusals.
  EXPECT_EQ(log.count("[Lanternway:Error] Invalid lwcom.example.host: URL."), 2u);

  const std::string sealedElsewhere =
      ReferenceClientApp::base64(ReferenceClientApp::seal(pf::Bytes(32, 9), pf::Bytes::fromString("cfg")));
  log.clear();
  EXPECT_EQ(host.deliver(withValue(*answer, "cfg", sealedElsewhere)).errorCode, LWHandleURLErrorInvalidURL);
  // The keys reach the delegate before "cfg" is opened, so this failure comes too late to hold
  // them back.
  EXPECT_EQ(host.recorder().events(), (std::vector<std::string>{"settings", "app key", "first unlock key"}));
  EXPECT_EQ(log.count("[Lanternway:Error] Invalid lwcom.example.host: URL"), 1u);
  EXPECT_EQ(log.count("[Lanternway:Error] Invalid lwcom.example.host: URL."), 0u);
}

// In the background the message is not shown; the pending flag waits for
// the foreground.
TEST(BusShowMessage, InTheBackgroundNothingOpensUntilTheForeground) {
  BusTestApp host;
  host.application().resignActive();
  host.application().enterBackground();
  // False says nothing was opened, while the request itself is remembered in the flag checked
  // next.
  EXPECT_FALSE(host.bus().displayMessageOpened("hello"));
  EXPECT_TRUE(host.bus().checkInRequested());
  // Without draining, an open still waiting on the main queue would be missed and the empty
  // mailbox would prove nothing.
  pf::drainMainQueue();
  EXPECT_TRUE(host.takeURLs(kBusClientBundleId).empty());
  host.application().enterForeground();
  // The application is brought forward first, then the bus is told, and after that call the flag
  // must be down.
  host.bus().didEnterForeground();
  EXPECT_FALSE(host.bus().checkInRequested());
}

}  // namespace
