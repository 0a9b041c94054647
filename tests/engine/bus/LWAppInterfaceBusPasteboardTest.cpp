// The bus's general-pasteboard items and the log request, in one host app.

#include <gtest/gtest.h>

#include "dlp/pasteboard/LWPasteboardManager.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/engine/bus/BusTestApp.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

using lwtest::BusTestApp;
using lwtest::kBusClientBundleId;
using lwtest::kBusHostBundleId;
using lwtest::ReferenceClientApp;

// Exercises what the bus exchanges through the general pasteboard, along with the log and message
// requests that travel as URLs. Reports and logs are sealed under the bus key and staged, and they
// reach the pasteboard at flushToPasteboard(), so a flush comes before the client reads. A
// CheckedIn session starts with a key shared by both sides, while a bare BusTestApp has none, and
// that decides whether something is sealed, dropped or put off. Activity records use a key given
// by the caller instead.
const std::string kReportsType = std::string("com.quorvane.lanternway.Reports.") + kBusHostBundleId;

using lwtest::CheckedIn;

TEST(BusPasteboard, TypePrefixes) {
  const std::set<std::string> prefixes = LWAppInterfaceBusImpl::lwPasteboardTypePrefixes();
  ASSERT_EQ(prefixes.size(), 4u);
  int withIdentifier = 0;
  // The comparison adds 1 or 0. Three prefixes end in a placeholder for an identifier, while the
  // activity type is complete as it stands.
  for (const std::string& p : prefixes) withIdentifier += p.size() > 3 && p.ends_with(".%@");
  EXPECT_EQ(withIdentifier, 3);
  EXPECT_EQ(prefixes.count("com.quorvane.lanternway.datatype.activity"), 1u);
}

// Without a key there is nothing to open, yet the caller still gets a callback and is not left
// waiting.
TEST(BusPasteboard, ConfigurationsWithoutACheckinGiveTheNilCallback) {
  BusTestApp fresh;
  fresh.bus().readConfigurations();
  EXPECT_EQ(fresh.recorder().events(), std::vector<std::string>{"configurations nil"});
}

TEST(BusPasteboard, ConfigurationsServedByTheClientOpen) {
  CheckedIn session;
  // A key exists but the pasteboard holds no configurations, which gives the same nil callback as
  // a missing key. The recorder is not cleared, so both reads show up in the event list.
  session.host.bus().readConfigurations();  // nothing served yet
  ASSERT_TRUE(session.client.serveConfigurations(pf::Bytes::fromString("served configurations"), kBusHostBundleId));
  session.host.bus().readConfigurations();
  EXPECT_EQ(session.host.recorder().events(), (std::vector<std::string>{"configurations nil", "configurations"}));
  EXPECT_EQ(session.host.recorder().configurations, pf::Bytes::fromString("served configurations"));
}

// Reports staged twice under one type must end up as a single item, the later one, and the flush
// must leave the user's own text in place.
TEST(BusPasteboard, SecondReportsWriteBeforeAFlushWinsAndTheUsersCopyStays) {
  CheckedIn session;
  pf::msg::UIPasteboard::setString(pf::Pasteboard::general(), std::string("the user's copy"));
  session.host.bus().writeReports(pf::Bytes::fromString("first reports"));
  session.host.bus().writeReports(pf::Bytes::fromString("second reports"));
  EXPECT_FALSE(session.client.readReports(kBusHostBundleId));  // staged, not written yet
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  EXPECT_EQ(session.client.readReports(kBusHostBundleId), pf::Bytes::fromString("second reports"));
  // Passing no item set asks across the pasteboard's items, so a size of 1 shows that the first
  // write left no second item behind.
  auto reports =
      pf::msg::UIPasteboard::dataForPasteboardTypeInItemSet(pf::Pasteboard::general(), kReportsType, std::nullopt);
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->size(), 1u);
  EXPECT_EQ(pf::msg::UIPasteboard::string(pf::Pasteboard::general()), std::string("the user's copy"));
}

// Reports written before a check-in are dropped, neither stored in the clear nor kept for later:
// even after a flush their type is absent.
TEST(BusPasteboard, NothingIsSealedWithoutABusKey) {
  BusTestApp host;
  host.bus().writeReports(pf::Bytes::fromString("reports"));
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  EXPECT_FALSE(pf::msg::UIPasteboard::dataForPasteboardType(pf::Pasteboard::general(), kReportsType));
}

// No key gives no result at all, while a key without matching records gives an empty list. The
// host has not checked in, which shows that activity does not depend on the bus key.
TEST(BusPasteboard, OwnUnflushedActivityReadsBack) {
  BusTestApp host;
  const pf::Bytes key(32, 9);
  EXPECT_FALSE(host.bus().readActivitiesWithKey(std::nullopt));
  EXPECT_EQ(host.bus().readActivitiesWithKey(key), std::vector<pf::Bytes>{});
  host.bus().writeActivityData(pf::Bytes::fromString("activity record"), key);
  EXPECT_EQ(host.bus().readActivitiesWithKey(key), std::vector<pf::Bytes>{pf::Bytes::fromString("activity record")});
  // A record sealed under another key is skipped, not reported as an error.
  EXPECT_EQ(host.bus().readActivitiesWithKey(pf::Bytes(32, 8)), std::vector<pf::Bytes>{});
}

// Both the parameter name and its value are accepted in capitals.
TEST(BusLogs, LogRequestInCapitalsStagesTheLogsAndAnswers) {
  CheckedIn session;
  // Replaces the export from the log files with one that completes within the call, so draining
  // the main queue is enough to get the answer out.
  session.host.bus().setLogExporter([](auto completion) { completion(pf::Bytes::fromString("log export")); });
  LWBusURLOutcome outcome = session.host.deliver("lwcom.example.host:///logs?HASKEYS=YES");
  EXPECT_TRUE(outcome.taken);
  EXPECT_FALSE(outcome.errorCode);
  pf::drainMainQueue();
  auto urls = session.host.takeURLs(kBusClientBundleId);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].url,
            "lanternway:///logs?appName=" + ReferenceClientApp::base64(pf::Bytes::fromString("Host")) + "&hasLogs=yes");
  LWPasteboardManager::sharedInstance().flushToPasteboard();
  auto sealed = pf::msg::UIPasteboard::dataForPasteboardType(
      pf::Pasteboard::general(), std::string("com.quorvane.lanternway.Logs.") + kBusHostBundleId);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(ReferenceClientApp::open(session.client.busKey(), *sealed), pf::Bytes::fromString("log export"));
}

// A log request that arrives before any check-in is remembered, not lost. It returns an error,
// asks for a check-in that waits but is not forced, and is carried out once the client's answer
// brings a key.
TEST(BusLogs, LogRequestWithoutAKeyWaitsForTheNextAnswer) {
  BusTestApp host;
  host.bus().setLogExporter([](auto completion) { completion(pf::Bytes::fromString("log export")); });
  LWBusURLOutcome outcome = host.deliver("lwcom.example.host:///logs?hasKeys=yes");
  EXPECT_EQ(outcome.errorCode, LWHandleURLErrorNoBusKey);
  EXPECT_TRUE(host.bus().logsCommandPending());
  EXPECT_EQ(host.recorder().events(), std::vector<std::string>{"needs checkin"});
  EXPECT_TRUE(host.recorder().needsCheckinWaiting);
  EXPECT_FALSE(host.recorder().needsCheckinForce);

  ReferenceClientApp client;
  auto answer = client.answerCheckIn(*host.checkIn(), kBusHostBundleId);
  EXPECT_FALSE(host.deliver(*answer).errorCode);
  // The pending mark is cleared during the delivery, before the answer URL leaves on the main
  // queue.
  EXPECT_FALSE(host.bus().logsCommandPending());
  pf::drainMainQueue();
  auto urls = host.takeURLs(kBusClientBundleId);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_NE(urls[0].url.find("&hasLogs=yes"), std::string::npos);
}

TEST(BusMessage, ShowMessageOpensTheClientAppOrExitsInOrder) {
  BusTestApp host;
  EXPECT_TRUE(host.bus().displayMessageOpened("Hello"));
  // A message shares the pending flag with the check-in, so a second message is refused while the
  // first is under way.
  EXPECT_TRUE(host.bus().checkInRequested());
  auto urls = host.takeURLs(kBusClientBundleId);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0].url,
            "lanternway:///showMessage?message=" + ReferenceClientApp::base64(pf::Bytes::fromString("Hello")) +
                "&appName=" + ReferenceClientApp::base64(pf::Bytes::fromString("Host")));
  EXPECT_FALSE(host.bus().displayMessageOpened("again"));  // pending

  // The visit ends the pending state, without which the next call would return early and never try
  // to open the URL.
  host.visitClientApp();
  std::optional<int> exitStatus;
  // The hook records the status and keeps the test process alive. An optional tells an exit with
  // status 0 from no exit at all.
  host.app().process().setExitHook([&](int status) { exitStatus = status; });
  ASSERT_TRUE(host.device().scriptOpenURL("lanternway", pf::OpenURLOutcome::Refused));
  // When the client app cannot be opened, the host exits instead; the status is already set when
  // the call returns.
  EXPECT_FALSE(host.bus().displayMessageOpened("Hello"));
  EXPECT_EQ(exitStatus, 0);
}

}  // namespace
