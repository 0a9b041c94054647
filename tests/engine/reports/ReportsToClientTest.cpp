// The reports the reference client receives from a host app with the real
// engine and bus: the reports item left when the app resigns active and the
// "rpt" of the next check-in, each decoded by protoc, never by the SDK.

#include <gtest/gtest.h>

#include "ReportPeers.h"
#include "engine/bus/LWAppInterfaceBus.h"
#include "engine/facade/Lanternway.h"
#include "platform/device/URLMailbox.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/Class.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/ReferenceClientApp.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

constexpr const char* kHost = "com.example.host";

TEST(ReportsToClient, ClientReceivesTheRecordedSessionsInTheItemAndInTheNextCheckin) {
  pf::Clock::useVirtual(1.7e9);
  LWEngineCompanions::reset();
  lwtest::InProcessApp app(reportstest::hostAppOptions());
  pf::Id appDelegate = pf::classCreateInstance(pf::lookUpClass("NSObject"));  // held weakly by the app
  auto application = app.launch(appDelegate);
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  facade::startWithLaunchOptions(Lanternway::shared(), {});
  auto bus = LWAppInterfaceBusImpl::sharedInstance();
  lwtest::ReferenceClientApp client;
  auto checkIn = [&](const pf::PlistDictionary& parameters) {
    ASSERT_TRUE(bus->checkinWithParameters(parameters));
    pf::drainMainQueue();
    auto urls = pf::URLMailbox(app.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
    ASSERT_TRUE(urls && !urls->empty());
    auto answer = client.answerCheckIn(urls->back().url, kHost);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(bus->handleURL(*pf::URL::parse(*answer), std::string(kLWClientAppBundleIdentifier)).errorCode);
    bus->didEnterBackground();
  };
  checkIn({});

  // Becoming active, the engine checks in by itself (no policy is stored
  // yet), which ends the session it just began; the client answers.
  application->becomeActive();
  pf::drainMainQueue();
  auto pending = pf::URLMailbox(app.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
  ASSERT_TRUE(pending && pending->size() == 1u);
  auto answer = client.answerCheckIn(pending->back().url, kHost);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(bus->handleURL(*pf::URL::parse(*answer), std::string(kLWClientAppBundleIdentifier)).errorCode);
  bus->didEnterBackground();
  // That check-in's "rpt" carried the session it ended.
  ASSERT_EQ(client.receivedReports().size(), 1u);
  const auto sent = client.receivedReports()[0];  // a copy: more arrive below
  ASSERT_EQ(sent.decoded.size(), 3u);
  EXPECT_EQ(reportstest::typeAndRule(sent.decoded[0]), "101/1");
  EXPECT_EQ(reportstest::typeAndRule(sent.decoded[1]), "100/1");
  EXPECT_EQ(reportstest::typeAndRule(sent.decoded[2]), "102/2");
  EXPECT_EQ(reportstest::sessionsIn(sent.decoded[2]), std::vector<std::string>{"1700000000/0/0"});

  pf::Clock::advance(25);
  application->resignActive();  // the envelope goes out as the reports item
  pf::drainMainQueue();
  std::optional<pf::Bytes> envelope = client.readReports(kHost);
  ASSERT_TRUE(envelope);
  ASSERT_EQ(client.receivedReports().size(), 2u);
  const auto item = client.receivedReports()[1];
  ASSERT_EQ(item.decoded.size(), 3u);
  // Handed over already: the analytics report starts again with rule 1.
  EXPECT_EQ(reportstest::typeAndRule(item.decoded[2]), "102/1");
  EXPECT_TRUE(reportstest::sessionsIn(item.decoded[2]).empty());

  // The next check-in carries reports under the previous check-in's key.
  checkIn({{LWAppInterfaceBusCheckinParameterKeyReportsData, pf::Plist(*envelope)}});
  ASSERT_EQ(client.receivedReports().size(), 3u);
  EXPECT_EQ(client.receivedReports()[2].decoded, item.decoded);

  facade::stop(Lanternway::shared());
  pf::drainMainQueue();
}

// A fresh process has no bus key at its first check-in: that request goes
// out without "rpt", and the session it ended stays in the store until the
// reports item of the next resign-active carries it.
TEST(ReportsToClient, AFreshProcessSessionReachesTheClient) {
  pf::Clock::useVirtual(1.7e9);
  LWEngineCompanions::reset();
  lwtest::InProcessApp app(reportstest::hostAppOptions());
  pf::Id appDelegate = pf::classCreateInstance(pf::lookUpClass("NSObject"));
  auto application = app.launch(appDelegate);
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  facade::startWithLaunchOptions(Lanternway::shared(), {});
  auto bus = LWAppInterfaceBusImpl::sharedInstance();
  lwtest::ReferenceClientApp client;

  application->becomeActive();
  pf::Clock::advance(4);
  pf::drainMainQueue();
  auto pending = pf::URLMailbox(app.deviceRoot()).takeAll(kLWClientAppBundleIdentifier);
  ASSERT_TRUE(pending && pending->size() == 1u);
  EXPECT_EQ(pending->back().url.find("&rpt="), std::string::npos) << "nothing to seal under yet";
  auto answer = client.answerCheckIn(pending->back().url, kHost);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(bus->handleURL(*pf::URL::parse(*answer), std::string(kLWClientAppBundleIdentifier)).errorCode);
  bus->didEnterBackground();
  EXPECT_TRUE(client.receivedReports().empty());

  application->resignActive();
  pf::drainMainQueue();
  ASSERT_TRUE(client.readReports(kHost));
  ASSERT_EQ(client.receivedReports().size(), 1u);
  const auto item = client.receivedReports()[0];
  ASSERT_EQ(item.decoded.size(), 3u);
  EXPECT_EQ(reportstest::sessionsIn(item.decoded[2]), std::vector<std::string>{"1700000000/0/0"});

  facade::stop(Lanternway::shared());
  pf::drainMainQueue();
}

}  // namespace
