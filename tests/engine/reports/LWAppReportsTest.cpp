// The report store: its two files, the usage report's life, the moves
// between files and the first unlock, read back with OpenSSL, plistlib and
// protoc rather than with the store's own code.

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "ReportPeers.h"
#include "engine/reports/LWAppAnalyticsReport.h"
#include "engine/reports/LWAppReports.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/keychain/NSData+LWKeychain.h"
#include "platform/dispatch/Clock.h"
#include "tests/support/CrashPoints.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/ProtocPeer.h"

namespace {

using reportstest::Session;

constexpr const char* kNoClientService = "com.quorvane.lanternway.Reports.SerializationKey";
constexpr const char* kBundleId = "com.example.host";

pf::Bytes randomKey() {
  pf::Bytes key(32);
  RAND_bytes(key.data(), 32);
  return key;
}

bool exists(const std::optional<std::string>& path) { return path && std::filesystem::exists(*path); }

bool noClientKeyStored() { return LWKeychain::lw_dataFromKeychainWithService(kNoClientService, kBundleId).has_value(); }

// protoc's reading of each report the store hands out (without a reset).
std::vector<std::string> decodedReports(LWAppReports& store) {
  std::vector<std::string> decoded;
  for (const pf::Bytes& report : store.getReportsDataArray(false)) decoded.push_back(lwtest::protocDecodeRaw(report));
  return decoded;
}

class ReportStoreTest : public ::testing::Test {
 protected:
  ReportStoreTest() { pf::Clock::useVirtual(1.7e9); }
  void unlock() { LWKeymaster::sharedInstance().receiveFirstUnlockKey(fk_); }
  std::string defaultPath() { return *LWAppReports::defaultStorageFilepath(); }

  lwtest::InProcessApp app_;
  pf::Bytes fk_ = randomKey();
};

// --- A new installation --------------------------------------------------------

TEST_F(ReportStoreTest, NewInstallationMakesTheUsageReportWithRuleTwoAndSavesItWhereItCan) {
  // No "AR.plist": the no-client store, whose keychain key is always at hand.
  {
    LWAppReports store;
    EXPECT_EQ(store.storage()->filepath(), *LWAppReports::legacyStorageFilepath());
    ASSERT_EQ(decodedReports(store).size(), 1u);
    EXPECT_EQ(reportstest::typeAndRule(decodedReports(store)[0]), "102/2");
    EXPECT_TRUE(exists(LWAppReports::legacyStorageFilepath()));
    EXPECT_TRUE(noClientKeyStored());
  }
  // "AR.plist" present without the first-unlock key: kept in memory only.
  LWAppReports::cleanOnFirstLaunch();
  reportstest::writeFile(defaultPath(), pf::Bytes(pf::ByteView(std::string_view("sealed elsewhere"))));
  LWAppReports store;
  EXPECT_EQ(store.storage()->filepath(), defaultPath());
  ASSERT_EQ(decodedReports(store).size(), 1u);
  EXPECT_EQ(reportstest::typeAndRule(decodedReports(store)[0]), "102/2");
  EXPECT_EQ(reportstest::readFile(defaultPath()), pf::Bytes(pf::ByteView(std::string_view("sealed elsewhere"))));
  EXPECT_FALSE(exists(LWAppReports::legacyStorageFilepath()));
}

TEST_F(ReportStoreTest, StoreFileOpensWithOpenSSLUnderTheDerivedKeyAndReadsWithPlistlib) {
  unlock();
  LWAppReports store;
  store.firstUnlocked();
  store.addAnalyticsSession(1700000000.9, 330, 42);
  store.saveReports();

  auto entries = reportstest::openDefaultStore(defaultPath(), fk_);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries.count("102"));
  const std::string decoded = lwtest::protocDecodeRaw(entries["102"]);
  EXPECT_EQ(reportstest::typeAndRule(decoded), "102/2");
  EXPECT_EQ(reportstest::sessionsIn(decoded), std::vector<std::string>{"1700000000/42/330"});
}

TEST_F(ReportStoreTest, HandingOverResetsTheUsageReportToRuleOneOnDisk) {
  unlock();
  LWAppReports store;
  store.firstUnlocked();
  store.addAnalyticsSession(1700000100, -210, 7);
  std::vector<pf::Bytes> handedOver = store.getReportsDataArray(true);
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(reportstest::sessionsIn(lwtest::protocDecodeRaw(handedOver[0])),
            std::vector<std::string>{"1700000100/7/-210"});

  auto entries = reportstest::openDefaultStore(defaultPath(), fk_);
  const std::string stored = lwtest::protocDecodeRaw(entries["102"]);
  EXPECT_EQ(reportstest::typeAndRule(stored), "102/1");
  EXPECT_TRUE(reportstest::sessionsIn(stored).empty());
}

TEST_F(ReportStoreTest, DamagedAndUnknownEntriesAreDroppedAtLoad) {
  unlock();
  reportstest::writeDefaultStore(defaultPath(), fk_,
                                 {{"102", pf::Bytes(pf::ByteView(std::string_view("\x08\x66\x10")))},
                                  {"777", reportstest::analyticsReportBytes(1, {{1, 2, 3}}, 777)}});
  LWAppReports store;
  EXPECT_EQ(store.storage()->filepath(), defaultPath());
  const auto decoded = decodedReports(store);
  ASSERT_EQ(decoded.size(), 1u);
  // The one known kind is made again, new.
  EXPECT_EQ(reportstest::typeAndRule(decoded[0]), "102/2");
  EXPECT_TRUE(reportstest::sessionsIn(decoded[0]).empty());
  EXPECT_EQ(reportstest::openDefaultStore(defaultPath(), fk_).count("777"), 0u);
}

// --- First unlock and the moves between files -------------------------------

TEST_F(ReportStoreTest, FirstUnlockMergesSessionsRecordedBeforeTheKeyWithTheStoredOnes) {
  // A previous process stored one session under this installation's key.
  reportstest::writeDefaultStore(defaultPath(), fk_,
                                 {{"102", reportstest::analyticsReportBytes(1, {{1699990000, 60, 0}})}});
  LWAppReports store;  // no key yet: nothing loads, nothing saves
  store.addAnalyticsSession(1700000000, 60, 15);

  unlock();
  store.firstUnlocked();
  const std::vector<std::string> expected{"1699990000/60/0", "1700000000/15/60"};
  const auto decoded = decodedReports(store);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(reportstest::typeAndRule(decoded[0]), "102/1");  // the stored report's rule
  EXPECT_EQ(reportstest::sessionsIn(decoded[0]), expected);
  EXPECT_EQ(reportstest::sessionsIn(lwtest::protocDecodeRaw(reportstest::openDefaultStore(defaultPath(), fk_)["102"])),
            expected);
}

TEST_F(ReportStoreTest, FirstUnlockFromTheNoClientStoreKeepsSessionsOnce) {
  LWAppReports store;
  store.addAnalyticsSession(1700000000, 0, 5);
  store.saveReports();
  store.addAnalyticsSession(1700000010, 0, 6);  // not saved yet
  unlock();
  store.firstUnlocked();
  EXPECT_EQ(reportstest::sessionsIn(decodedReports(store)[0]),
            (std::vector<std::string>{"1700000000/5/0", "1700000010/6/0"}));
}

TEST_F(ReportStoreTest, MovesRemoveThePreviousFileAndKey) {
  LWAppReports store;
  ASSERT_TRUE(exists(LWAppReports::legacyStorageFilepath()));
  ASSERT_TRUE(noClientKeyStored());

  unlock();
  store.firstUnlocked();
  EXPECT_TRUE(exists(LWAppReports::defaultStorageFilepath()));
  EXPECT_FALSE(exists(LWAppReports::legacyStorageFilepath()));
  EXPECT_FALSE(noClientKeyStored());
  // A store made now prefers the file keyed by the first-unlock key.
  EXPECT_EQ(LWAppReports::createPreferredStorage()->filepath(), defaultPath());

  store.addAnalyticsSession(1700000000, 0, 9);
  store.retireDueToNoClient();
  EXPECT_FALSE(exists(LWAppReports::defaultStorageFilepath()));
  EXPECT_TRUE(exists(LWAppReports::legacyStorageFilepath()));
  EXPECT_TRUE(noClientKeyStored());
  // The sessions went along.
  LWAppReports reopened;
  EXPECT_EQ(reportstest::sessionsIn(decodedReports(reopened)[0]), std::vector<std::string>{"1700000000/9/0"});

  // Switching to the store in use removes nothing.
  reopened.switchToStorage(LWAppReports::createNoClientStorage());
  EXPECT_TRUE(exists(LWAppReports::legacyStorageFilepath()));
}

// A crash at any step of a move between the two files leaves the recorded
// sessions in the file that the next process reads: the new file is written
// before the old one and its key go.
TEST_F(ReportStoreTest, ACrashDuringAMoveLosesNoSession) {
  auto startTimes = [] {
    LWAppReports reopened;
    auto* analytics = dynamic_cast<LWAppAnalyticsReport*>(reopened.getReportOfType(102));
    std::vector<std::int64_t> times;
    if (analytics)
      for (const auto& session : analytics->sessions()) times.push_back(session->session_start_time());
    return times;
  };
  struct Case {
    const char* name;
    bool unlockedBefore;  // the store starts on the file keyed by the first-unlock key
    void (LWAppReports::*move)();
  } cases[] = {{"first unlock", false, &LWAppReports::firstUnlocked},
               {"no-client retire", true, &LWAppReports::retireDueToNoClient}};
  unlock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lwtest::forEachCrashPoint(
        [&] {
          LWAppReports::cleanOnFirstLaunch();
          LWAppReports store;
          if (c.unlockedBefore) store.firstUnlocked();
          store.addAnalyticsSession(1700000000, 0, 5);
          store.saveReports();
        },
        [&] {
          LWAppReports store;
          (store.*c.move)();
        },
        [&](const lwtest::CrashPoint& crash) {
          EXPECT_EQ(startTimes(), std::vector<std::int64_t>{1700000000}) << "after " << crash.lastCall;
        });
  }
}

TEST_F(ReportStoreTest, CleanOnFirstLaunchRemovesBothFilesAndTheKey) {
  { LWAppReports store; }
  reportstest::writeFile(defaultPath(), pf::Bytes(3));
  LWAppReports::cleanOnFirstLaunch();
  EXPECT_FALSE(exists(LWAppReports::defaultStorageFilepath()));
  EXPECT_FALSE(exists(LWAppReports::legacyStorageFilepath()));
  EXPECT_FALSE(noClientKeyStored());
}

TEST_F(ReportStoreTest, UsageReportKeepsOnlyReportsOfItsKind) {
  LWAppAnalyticsReport report;
  PBLWReport_Builder other;
  other->set_type_id(103);
  other->set_consolidation_rule(lw::wire::PBLWReport::ConsolidationRule(1));
  EXPECT_FALSE(report.setReportPB(other.buildPartial()));
  EXPECT_EQ(report.reportPB()->type_id(), 102);
  EXPECT_EQ(reportstest::typeAndRule(lwtest::protocDecodeRaw(pf::Bytes(pf::ByteView(report.reportPB().data())))),
            "102/1");
}

}  // namespace
