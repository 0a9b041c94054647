// The reports envelope the engine hands to the bus when the app resigns
// active: its order, its reports and the usage sessions it carries, read
// with plistlib and protoc.

#include <atomic>
#include <gtest/gtest.h>

#include <mutex>

#include "ReportPeers.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/LWLibraryVersion.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "platform/app/FileManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/objects/PlistConversion.h"
#include "platform/runtime/Class.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/ProtocPeer.h"

namespace {

namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

// A bus that keeps the envelopes it is given and does nothing else.
class EnvelopeBus final : public LWAppInterfaceBus {
 public:
  void setDelegate(const pf::Id& delegate) override { delegate_ = delegate; }
  pf::Id delegate() override { return delegate_.lock(); }
  void stop() override {}
  void readConfigurations() override {}
  LWBusURLOutcome handleURL(const pf::URL&, const std::optional<std::string>&) override { return {}; }
  void didEnterBackground() override {}
  void didEnterForeground() override {}
  bool isReadyToTerminate() override { return false; }
  bool isCheckInPending() override { return false; }
  // Without the client app a check-in retires the app (the legacy form,
  // whose envelope needs no key) before it ends a session.
  bool isQVClientInstalled() override { return clientInstalled; }
  std::atomic<bool> clientInstalled{false};
  bool writeReports(const pf::Bytes& reports) override {
    std::lock_guard<std::mutex> lock(mutex_);
    envelopes_.push_back(reports);
    return true;
  }
  void displayMessage(const std::string&) override {}
  std::vector<pf::Bytes> envelopes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return envelopes_;
  }

 private:
  std::mutex mutex_;
  pf::WeakId delegate_;
  std::vector<pf::Bytes> envelopes_;
};

struct Envelope {
  std::vector<pf::Bytes> items;
  std::vector<std::string> decoded;  // protoc's reading of each item
};

class ReportsEnvelopeTest : public ::testing::Test {
 protected:
  ReportsEnvelopeTest() {
    pf::Clock::useVirtual(1.7e9);
    LWEngineCompanions companions;
    companions.sharedBus = [bus = bus_] { return bus; };
    LWEngineCompanions::install(companions);
  }
  ~ReportsEnvelopeTest() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    LWEngineCompanions::reset();
  }
  // The wrapper's set-up (no application-class check) and start.
  void start(const std::optional<std::string>& wrapperVersion = std::nullopt) {
    application_ = app_.launch(appDelegate_);
    wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, wrapperVersion);
    facade::startWithLaunchOptions(Lanternway::shared(), {});
  }
  // One foreground session of SECONDS, ended by resigning active.
  void session(double seconds) {
    application_->becomeActive();
    pf::Clock::advance(seconds);
    application_->resignActive();
    pf::drainMainQueue();
  }
  Envelope lastEnvelope() {
    Envelope envelope;
    auto all = bus_->envelopes();
    if (all.empty()) return envelope;
    envelope.items = reportstest::plistlibDataArray(all.back());
    for (const pf::Bytes& item : envelope.items) envelope.decoded.push_back(lwtest::protocDecodeRaw(item));
    return envelope;
  }
  std::vector<std::string> kinds(const Envelope& envelope) {
    std::vector<std::string> out;
    for (const std::string& d : envelope.decoded) out.push_back(reportstest::typeAndRule(d));
    return out;
  }

  std::shared_ptr<EnvelopeBus> bus_ = std::make_shared<EnvelopeBus>();
  lwtest::InProcessApp app_{reportstest::hostAppOptions()};
  pf::Id appDelegate_ = pf::classCreateInstance(pf::lookUpClass("NSObject"));
  std::shared_ptr<pf::Application> application_;
};

TEST_F(ReportsEnvelopeTest, SessionIsInTheNextEnvelopeOnlyAndTheReportStartsAgainWithRuleOne) {
  start();  // a new installation: no last-check-in-attempt file, the legacy form
  session(30);
  Envelope first = lastEnvelope();
  ASSERT_EQ(kinds(first), (std::vector<std::string>{"101/1", "100/1", "102/2"}));
  EXPECT_EQ(reportstest::sessionsIn(first.decoded[2]), std::vector<std::string>{"1700000000/30/0"});

  session(5);
  Envelope second = lastEnvelope();
  ASSERT_EQ(kinds(second), (std::vector<std::string>{"101/1", "100/1", "102/1"}));
  EXPECT_EQ(reportstest::sessionsIn(second.decoded[2]), std::vector<std::string>{"1700000030/5/0"});
}

TEST_F(ReportsEnvelopeTest, PrivateReportGoesSecondAsABinaryList) {
  start("4.2.0.18");
  pf::PlistDictionary report;
  report.set("wrapped", pf::Plist(std::string("yes")));
  report.set("count", pf::Plist(3));
  wrapperPrivate::setPrivateReport(Lanternway::shared(), pf::objectFromPlist(pf::Plist(std::move(report))));
  session(1);
  Envelope envelope = lastEnvelope();
  ASSERT_EQ(kinds(envelope), (std::vector<std::string>{"101/1", "103/1", "100/1", "102/2"}));
  const pf::Bytes plist =
      reportstest::lengthDelimitedField(reportstest::lengthDelimitedField(envelope.items[1], 103), 1);
  EXPECT_EQ(reportstest::plistlibRepr(plist), "{'wrapped': 'yes', 'count': 3}");
  EXPECT_NE(envelope.decoded[2].find("  3: \"4.2.0.18\""), std::string::npos) << envelope.decoded[2];
}

TEST_F(ReportsEnvelopeTest, VersionReportSetsAllSixFieldsEvenWhenEmpty) {
  start();  // not wrapped, and the bundle has no icon
  session(1);
  Envelope envelope = lastEnvelope();
  ASSERT_EQ(envelope.decoded.size(), 3u);
  // protoc shows every field, the empty ones too (wrapper version, icon)...
  const std::string& decoded = envelope.decoded[1];
  for (const char* field : {"\n  1: ", "\n  2: ", "\n  3: \"\"\n", "\n  4", "\n  5: \"\"\n", "\n  6: "}) {
    EXPECT_NE(decoded.find(field), std::string::npos) << field << " in " << decoded;
  }
  // ...and their values, read by hand ("Host" would also read as a message).
  const pf::Bytes version = reportstest::lengthDelimitedField(envelope.items[1], 100);
  const std::vector<std::string> expected{"7.1.2", LWLibraryVersion(), "", "Host", "", "7.1"};
  for (int field = 1; field <= 6; ++field) {
    EXPECT_EQ(reportstest::lengthDelimitedField(version, field), pf::Bytes::fromString(expected[field - 1]))
        << "field " << field;
  }
}

TEST_F(ReportsEnvelopeTest, NoEnvelopeWithoutTheFirstUnlockKeyOutsideTheLegacyForm) {
  // A last-check-in-attempt file at set-up: the engine is past the legacy form.
  std::optional<std::string> llca = Lanternway_impl::lastCheckinAttemptFilePath();
  ASSERT_TRUE(llca && !llca->empty());
  application_ = app_.launch(appDelegate_);
  pf::msg::NSUserDefaults::setObject(pf::UserDefaults::standard(), pf::Plist(pf::Date::fromTimeIntervalSince1970(1)),
                                     kLWFirstLaunchKey);
  ASSERT_TRUE(pf::FileManager::defaultManager()->createFile(*llca, nullptr));
  // With the client app there, each becoming active checks in (refused:
  // this bus takes none), and a check-in ends the open session at once.
  bus_->clientInstalled = true;
  wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), nullptr, std::nullopt);
  facade::startWithLaunchOptions(Lanternway::shared(), {});
  session(4);
  EXPECT_TRUE(bus_->envelopes().empty());

  pf::Bytes fk(32, 0x5a);
  LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk);
  session(2);
  Envelope envelope = lastEnvelope();
  ASSERT_EQ(envelope.decoded.size(), 3u);
  // Both sessions: none was handed over while no envelope could be made.
  EXPECT_EQ(reportstest::sessionsIn(envelope.decoded[2]),
            (std::vector<std::string>{"1700000000/0/0", "1700000004/0/0"}));
}

}  // namespace
