// The engine's policy state: getters and their refusal before readiness, the
// readers of the other subsystems, acknowledgements, derived keys, notices to
// the host app, and the settings the administrator's app configuration
// switches (log level with its expiry timer, logging to file, the external
// HTTP stack, the global HTTP proxy).

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "EngineDoubles.h"
#include "engine/core/LWAppConfigKeys.h"
#include "base/LWLog.h"
#include "engine/logging/LWLogFile.h"
#include "base/LWLogHelper.h"
#include "engine/facade/Lanternway.h"
#include "engine/core/Lanternway_impl.h"
#include "keys/keymaster/LWKeymaster.h"
#include "keys/sensitive/LWSensitiveData.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/SystemLog.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "policy/Configurations/LWDragAndDropConfig.h"
#include "policy/Configurations/LWTunnelingConfig.h"
#include "tests/policy/configurations/ConfigurationTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace facade = lw::msg::Lanternway;
namespace impl = lw::msg::Lanternway_impl;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
namespace ud = pf::msg::NSUserDefaults;
using lwtest::Journal;

constexpr double kPolicyClockStart = 1.7e9;

class PolicyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::Clock::useVirtual(kPolicyClockStart);
    app_.launch(delegate_);
    wrapperPrivate::initPrivateWithDelegateVersion(Lanternway::runtimeClass(), delegate_, std::nullopt);
    engine_ = Lanternway_impl::shared();
    facade_ = Lanternway::shared();
    pf::drainMainQueue();
    journal().clear();
  }
  void TearDown() override {
    if (auto facade = Lanternway::shared()) facade::stop(facade);
    pf::drainMainQueue();
    LWLogFile::disableLoggingToFile();
    LWLogFile::deleteLogFilesOfSharedInstance();
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    if (!keymaster.isLocked()) keymaster.lock();
    pf::drainMainQueue();
    pf::Clock::useReal();
  }
  Journal& journal() { return companions_.journal(); }
  lwtest::EngineScript& script() { return companions_.script(); }
  void ready() { impl::notifyLanternwayReadyState(engine_); }
  // The administrator's app configuration with the reserved keys.
  void adminConfig(pf::PlistDictionary config) { script().internalAppConfig = pf::Plist(std::move(config)); }

  static fs::path logFolder() { return fs::path(*LWLogHelper::lanternwayLogsFolderPath()); }
  // Whether some file of the log folder holds TEXT.
  static bool logFilesHold(const std::string& text) {
    if (!fs::exists(logFolder())) return false;
    for (const auto& entry : fs::directory_iterator(logFolder())) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (contents.find(text) != std::string::npos) return true;
    }
    return false;
  }

  lwtest::RecordingCompanions companions_;
  lwtest::InProcessApp app_{lwtest::engineAppOptions()};
  std::shared_ptr<lwtest::TestDelegate> delegate_ =
      lwtest::TestDelegate::make(std::shared_ptr<Journal>(&companions_.journal(), [](Journal*) {}));
  std::shared_ptr<Lanternway_impl> engine_;
  std::shared_ptr<Lanternway> facade_;
};

// --- Getters ------------------------------------------------------------------------

TEST_F(PolicyStateTest, GettersRefuseBeforeReadinessWithTheirOwnNameThenAnswerNothingStored) {
  struct Getter {
    const char* method;
    std::function<std::string(const pf::Id&)> call;  // the answer as text
  };
  auto number = [](auto& message) { return [&message](const pf::Id& e) { return std::to_string(message(e)); }; };
  const Getter getters[] = {
      {"managedPolicy", number(impl::managedPolicy)},
      {"authState", number(impl::authState)},
      {"authMessage", [](const pf::Id& e) { return impl::authMessage(e).value_or("nil"); }},
      {"config", [](const pf::Id& e) { return impl::config(e).isNull() ? "nil" : "value"; }},
      {"openInPolicy", number(impl::openInPolicy)},
      {"openInWhitelist", [](const pf::Id& e) { return std::to_string(impl::openInWhitelist(e).size()); }},
      {"excludedAppleActivityTypes",
       [](const pf::Id& e) { return std::to_string(impl::excludedAppleActivityTypes(e).size()); }},
      {"pasteboardPolicy", number(impl::pasteboardPolicy)},
      {"printPolicy", number(impl::printPolicy)},
      {"secureFileIOPolicy", number(impl::secureFileIOPolicy)},
      {"lwTunnelingConfigForDeskrelay",
       [](const pf::Id& e) { return impl::lwTunnelingConfigForDeskrelay(e) ? "value" : "nil"; }},
  };
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.method);
    try {
      g.call(engine_);
      ADD_FAILURE() << "no exception";
    } catch (const pf::Exception& e) {
      EXPECT_EQ(e.name(), LWPropertyAccessException);
      EXPECT_EQ(e.reason(),
                std::string("Method -[Lanternway_impl ") + g.method +
                    "] called before Lanternway is ready. Wait for lanternwayIsReady: before reading the policies.");
    }
  }
  ready();
  for (const Getter& g : getters) {
    const std::string answer = g.call(engine_);
    EXPECT_TRUE(answer == "0" || answer == "nil") << g.method << " answered " << answer;
  }
}

// --- Readers of the other subsystems ---------------------------------------------------

TEST_F(PolicyStateTest, ReadersAnswerFromTheStoreBeforeReadiness) {
  using namespace configtest;
  lw::wire::PBLWDragAndDropPolicy dragAndDrop;
  dragAndDrop.set_policy_type(lw::wire::PBLWDragAndDropPolicy::PolicyType(2));
  const pf::Id dragConfig = make(with(dragAndDrop));
  auto& s = script();
  s.configurations = {{101, pf::make<pf::Object>()},
                      {109, pf::make<pf::Object>()},
                      {114, pf::make<pf::Object>()},
                      {104, pf::make<pf::Object>()},
                      {113, dragConfig}};
  s.cachedConfigurations = {{104, pf::make<pf::Object>()}, {114, pf::make<pf::Object>()}};
  const struct {
    const pf::Message<pf::Id()>& reader;
    pf::Id expected;
  } rows[] = {{impl::pasteboardConfig, s.configurations[101]},
              {impl::agentCapabilitiesConfig, s.configurations[109]},
              {impl::clientTLSConfig, s.configurations[114]},
              {impl::tunnelingConfig, s.configurations[104]},
              {impl::dragAndDropConfig, dragConfig},
              {impl::cachedTunnelingConfig, s.cachedConfigurations[104]},
              {impl::cachedClientTLSConfig, s.cachedConfigurations[114]},
              {impl::derivedCredentialInfo, nullptr}};
  for (const auto& row : rows) EXPECT_EQ(row.reader(engine_), row.expected) << row.reader.sel();
  EXPECT_EQ(impl::dragAndDropPolicyType(engine_), 2);
  // A pasteboard configuration that is not one has no keys.
  EXPECT_TRUE(impl::securePasteboardKeysDict(engine_).empty());

  s.configurations.clear();
  EXPECT_EQ(impl::dragAndDropPolicyType(engine_), 0);
  EXPECT_EQ(impl::pasteboardConfig(engine_), nullptr);
  EXPECT_FALSE(impl::isReady(engine_));
}

TEST_F(PolicyStateTest, GlobalProxyURLMatchesIgnoringCaseAndItsPasswordStaysOutOfTheLog) {
  LWLog::setLogLevel(LWLogLevelDebug);
  struct Row {
    const char* name;
    std::optional<std::string> configured;
    std::optional<std::string> argument;
    bool matches;
  };
  const Row rows[] = {
      {"nil argument", "http://proxy.example:8080", std::nullopt, false},
      {"nothing configured", std::nullopt, "http://proxy.example:8080", false},
      {"same", "http://proxy.example:8080", "http://proxy.example:8080", true},
      {"case differs", "HTTP://Proxy.Example:8080", "http://proxy.example:8080", true},
      {"other host", "http://proxy.example:8080", "http://other.example:8080", false},
      {"with a password", "http://user:s3cr3t-pw@proxy.example/", "http://USER:s3cr3t-pw@proxy.example/", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::PlistDictionary config;
    if (row.configured) config.set(LWTGlobalHTTPProxyURL, pf::Plist(*row.configured));
    adminConfig(config);
    pf::SystemLogCapture log;
    EXPECT_EQ(impl::isGlobalHTTPProxyURL(engine_, row.argument), row.matches);
    EXPECT_EQ(log.count("s3cr3t-pw"), 0u);
    EXPECT_EQ(log.count(" matches GHTTP URL "), row.argument ? 1u : 0u);
  }
  pf::SystemLogCapture log;
  adminConfig({{LWTGlobalHTTPProxyURL, pf::Plist("http://user:s3cr3t-pw@proxy.example/")}});
  impl::isGlobalHTTPProxyURL(engine_, std::string("http://proxy.example/"));
  EXPECT_TRUE(
      log.contains("[Lanternway:Debug] Checking http://user:<redacted>@proxy.example/ matches GHTTP URL "
                   "http://proxy.example/."));
  LWLog::setLogLevel(LWLogLevelStatus);
}

// --- Acknowledgements -----------------------------------------------------------------

TEST_F(PolicyStateTest, OnlyTheTwoInternalAcknowledgementsAreRecordedBeforeReadiness) {
  facade::pasteboardPolicyApplied(facade_, LWPOLICY_APPLIED, std::string("before"));
  impl::agentCapabilitiesPolicyApplied(engine_, LWPOLICY_APPLIED, std::string("agent"));
  impl::tunnelingPolicyApplied(engine_, LWPOLICY_ERROR, std::nullopt);
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"state:109=1", "message:agent", "state:104=2"}));
  ready();
  journal().clear();
  facade::pasteboardPolicyApplied(facade_, LWPOLICY_APPLIED, std::string("after"));
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"state:101=1", "message:after"}));
}

// --- Derived keys ----------------------------------------------------------------------

TEST_F(PolicyStateTest, DerivedKeysAnswerErrorsOneAndSixOrOpenSSLsHMAC) {
  const pf::Bytes appKey(32, 0x71), sharedKey(32, 0x72);
  struct Row {
    const char* name;
    bool unlocked;
    std::optional<std::string> identifier;
    std::int64_t code;  // 0: a key
  };
  const Row rows[] = {{"locked", false, "files", 1},
                      {"locked, empty", false, "", 1},
                      {"locked, nil", false, std::nullopt, 1},
                      {"empty", true, "", 6},
                      {"nil", true, std::nullopt, 6},
                      {"a key", true, "files", 0},
                      {"non-ASCII", true, "d\xC3\xA9j\xC3\xA0", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    if (row.unlocked && keymaster.isLocked()) keymaster.unlockWithAppKey(appKey, sharedKey);
    if (!row.unlocked && !keymaster.isLocked()) keymaster.lock();
    for (bool shared : {false, true}) {
      std::optional<pf::Error> error;
      const pf::Id key = shared ? impl::derivedSharedKeyWithIdentifier(engine_, row.identifier, &error)
                                : impl::derivedAppKeyWithIdentifier(engine_, row.identifier, &error);
      // Without an out-pointer the call answers the same and writes nothing.
      const pf::Id again = shared ? impl::derivedSharedKeyWithIdentifier(engine_, row.identifier, nullptr)
                                  : impl::derivedAppKeyWithIdentifier(engine_, row.identifier, nullptr);
      EXPECT_EQ(again == nullptr, key == nullptr);
      if (row.code != 0) {
        EXPECT_EQ(key, nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), LWErrorDomain);
        EXPECT_EQ(error->code(), row.code);
        continue;
      }
      EXPECT_FALSE(error);
      auto data = pf::objectAs<LWSensitiveData>(key);
      ASSERT_TRUE(data);
      const std::string input = "HOSTUN" + *row.identifier;
      const pf::Bytes& secret = shared ? sharedKey : appKey;
      unsigned char expected[32];
      unsigned int length = 0;
      HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(input.data()), input.size(), expected, &length);
      ASSERT_EQ(data->length(), 32u);
      EXPECT_EQ(0, std::memcmp(expected, data->bytes().data(), 32));
    }
  }
}

// --- Notices ---------------------------------------------------------------------------

TEST_F(PolicyStateTest, RefusedCopyAndOpenInReachTheDelegateWithTheStoredValueReadyOrNot) {
  script().policyValue = LWPASTEBOARDPOLICY_WHITELIST;
  for (bool isReady : {false, true}) {
    SCOPED_TRACE(isReady ? "ready" : "not ready");
    if (isReady) ready();
    journal().clear();
    impl::notifyPasteboardOperationFailed(engine_);
    impl::notifyOpenInOperationFailed(engine_);
    // Nothing is sent on the caller's thread.
    EXPECT_EQ(journal().count("copyAttempted:2"), 0u);
    pf::drainMainQueue();
    EXPECT_EQ(journal().count("copyAttempted:2"), 1u);
    EXPECT_EQ(journal().count("openInAttempted:2"), 1u);
  }
}

TEST_F(PolicyStateTest, KeyMasterLockChangesReachTheDelegateOnTheMainQueue) {
  LWKeymaster& keymaster = LWKeymaster::sharedInstance();
  ASSERT_TRUE(keymaster.isLocked());
  keymaster.unlockWithAppKey(pf::Bytes(32, 0x10), pf::Bytes(32, 0x11));
  EXPECT_EQ(impl::secureServicesAvailability(engine_), 1);
  EXPECT_EQ(journal().count("secureServices:1"), 0u);
  pf::drainMainQueue();
  EXPECT_EQ(journal().count("secureServices:1"), 1u);
  keymaster.lock();
  EXPECT_EQ(impl::secureServicesAvailability(engine_), 0);
  pf::drainMainQueue();
  EXPECT_EQ(journal().entries(), (std::vector<std::string>{"secureServices:1", "secureServices:0"}));
}

// --- Auth changes ------------------------------------------------------------------------

class AuthConfig : public pf::Object {
 public:
  std::int64_t state = 0;
  static pf::Class* runtimeClass() {
    static pf::Class* cls = pf::ClassBuilder("PolicyStateTestAuthConfig")
                                .native<AuthConfig>()
                                .method(impl::authState, [](AuthConfig* self, pf::Sel) { return self->state; })
                                .build();
    return cls;
  }
  static pf::Id make(std::int64_t state) {
    auto config = pf::objectAs<AuthConfig>(pf::msg::NSObject::alloc(runtimeClass()));
    config->state = state;
    return config;
  }
};

TEST_F(PolicyStateTest, OnlyARetiredAuthStateEndsFileLogging) {
  struct Row {
    const char* name;
    std::int64_t state;
    bool locks;
    bool endsFileLogging;
  };
  const Row rows[] = {{"authorized", LWAUTHSTATE_AUTHORIZED, false, false},
                      {"unauthorized", LWAUTHSTATE_UNAUTHORIZED, true, false},
                      {"retired", LWAUTHSTATE_RETIRED, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LWKeymaster& keymaster = LWKeymaster::sharedInstance();
    if (keymaster.isLocked()) keymaster.unlockWithAppKey(pf::Bytes(32, 0x20), pf::Bytes(32, 0x21));
    LWLogFile::enableLoggingToFile();
    LWLog::lwLogAtLevel(LWLogLevelStatus, "line before the auth change");
    ASSERT_TRUE(logFilesHold("line before the auth change"));
    impl::authConfigChangedTo(engine_, AuthConfig::make(row.state));
    EXPECT_EQ(keymaster.isLocked(), row.locks);
    EXPECT_EQ(LWLogFile::isLoggingToFileEnabled(), !row.endsFileLogging);
    EXPECT_EQ(logFilesHold("line before the auth change"), !row.endsFileLogging);
    LWLogFile::deleteLogFilesOfSharedInstance();
    pf::drainMainQueue();
  }
}

// --- Log level from the app configuration -------------------------------------------------

struct LevelCase {
  const char* name;
  std::optional<std::string> level;
  std::optional<double> expiresIn;  // seconds from now; none: no expiration
  int expected;
  bool timer;  // at the expiration the level falls back: Info stays, any other name gives Status
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class LogLevelTest : public PolicyStateTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, NameAndExpirationGiveTheLevel) {
  const LevelCase& c = GetParam();
  pf::PlistDictionary config;
  if (c.level) config.set(LWLLogLevelKey, pf::Plist(*c.level));
  if (c.expiresIn)
    config.set(LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(kPolicyClockStart + *c.expiresIn)));
  adminConfig(config);
  LWLog::setLogLevel(LWLogLevelError);
  impl::configureLogLevel(engine_);
  EXPECT_EQ(LWLog::logLevel(), c.expected);
  pf::drainMainQueue();
  if (c.timer) {
    // The level holds until the expiration, then falls back.
    pf::Clock::advance(*c.expiresIn - 1);
    EXPECT_EQ(LWLog::logLevel(), c.expected);
    pf::Clock::advance(1);
    EXPECT_EQ(LWLog::logLevel(), c.expected == LWLogLevelInfo ? LWLogLevelInfo : LWLogLevelStatus);
  } else {
    pf::Clock::advance(7200);
    EXPECT_EQ(LWLog::logLevel(), c.expected);
  }
  LWLog::setLogLevel(LWLogLevelStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLevelTest,
    ::testing::Values(LevelCase{"DebugWithoutExpiration", "Debug", std::nullopt, LWLogLevelStatus, false},
                      LevelCase{"VerboseLowerCaseAnHourAhead", "verbose", 3600, LWLogLevelVerbose, true},
                      LevelCase{"DebugAnHourAhead", "DEBUG", 3600, LWLogLevelDebug, true},
                      LevelCase{"InfoAMinuteAhead", "info", 60, LWLogLevelInfo, true},
                      LevelCase{"OtherNameAhead", "Loud", 60, LWLogLevelStatus, true},
                      LevelCase{"VerboseExpired", "Verbose", -1, LWLogLevelStatus, false},
                      LevelCase{"VerboseExpiringNow", "Verbose", 0, LWLogLevelStatus, false},
                      LevelCase{"InfoWithoutExpiration", "Info", std::nullopt, LWLogLevelInfo, false},
                      LevelCase{"InfoExpired", "INFO", -60, LWLogLevelInfo, false},
                      LevelCase{"ExpirationWithoutName", std::nullopt, 60, LWLogLevelStatus, false},
                      LevelCase{"NothingConfigured", std::nullopt, std::nullopt, LWLogLevelStatus, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolicyStateTest, TheTimerLineNamesItsSecondsAndAFarExpirationDoesNotOverflow) {
  adminConfig({{LWLLogLevelKey, pf::Plist("Debug")},
               {LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(kPolicyClockStart + 3600.5))}});
  pf::SystemLogCapture log;
  impl::configureLogLevel(engine_);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Create timer to update logging level in 3600 seconds"));
  adminConfig({{LWLLogLevelKey, pf::Plist("Debug")},
               {LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(kPolicyClockStart + 1e12))}});
  impl::configureLogLevel(engine_);
  EXPECT_TRUE(log.contains("[Lanternway:Debug] Create timer to update logging level in 2147483647 seconds"));
  pf::drainMainQueue();
  // Only the newest timer is armed: the first expiration changes nothing.
  pf::Clock::advance(3601);
  EXPECT_EQ(LWLog::logLevel(), LWLogLevelDebug);
  LWLog::setLogLevel(LWLogLevelStatus);
}

TEST_F(PolicyStateTest, AtExpiryTheLevelFallsBackAndFileLoggingDeletesTheVerboseFiles) {
  ready();
  adminConfig({{LWLLogLevelKey, pf::Plist("verbose")},
               {LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(kPolicyClockStart + 3600))},
               {LWLLoggingToFileKey, pf::Plist("yes")}});
  impl::configureLogLevel(engine_);
  pf::drainMainQueue();
  pf::Id defaults = pf::UserDefaults::standard();
  EXPECT_EQ(LWLog::logLevel(), LWLogLevelVerbose);
  EXPECT_TRUE(LWLogFile::isLoggingToFileEnabled());
  EXPECT_EQ(ud::integerForKey(defaults, kLWLogLevelDefaultsKey), LWLogLevelVerbose);
  EXPECT_TRUE(ud::boolForKey(defaults, kLWLoggingToFileEnabledDefaultsKey));
  LWLog::lwLogAtLevel(LWLogLevelVerbose, "a verbose line");
  ASSERT_TRUE(logFilesHold("a verbose line"));

  pf::Clock::advance(3600);
  EXPECT_EQ(LWLog::logLevel(), LWLogLevelStatus);
  EXPECT_FALSE(logFilesHold("a verbose line"));
  EXPECT_TRUE(LWLogFile::isLoggingToFileEnabled());
  EXPECT_EQ(ud::integerForKey(defaults, kLWLogLevelDefaultsKey), LWLogLevelStatus);
  // Status after Status keeps the files.
  LWLog::lwLogAtLevel(LWLogLevelStatus, "a status line");
  impl::configureLogLevel(engine_);
  EXPECT_TRUE(logFilesHold("a status line"));

  // The administrator switches file logging off: the files go.
  adminConfig({{LWLLoggingToFileKey, pf::Plist("No")}});
  impl::configureLogLevel(engine_);
  EXPECT_FALSE(LWLogFile::isLoggingToFileEnabled());
  EXPECT_FALSE(logFilesHold("a status line"));
  EXPECT_FALSE(ud::boolForKey(defaults, kLWLoggingToFileEnabledDefaultsKey));
}

TEST_F(PolicyStateTest, BeforeReadinessOnlyTheStoredSwitchTurnsFileLoggingOn) {
  pf::Id defaults = pf::UserDefaults::standard();
  adminConfig({{LWLLoggingToFileKey, pf::Plist("No")}});
  LWLogFile::enableLoggingToFile();
  LWLog::lwLogAtLevel(LWLogLevelStatus, "kept before readiness");
  impl::configureLogLevel(engine_);
  // Not ready: the configuration's switch is not applied yet.
  EXPECT_TRUE(LWLogFile::isLoggingToFileEnabled());
  EXPECT_TRUE(logFilesHold("kept before readiness"));

  LWLogFile::disableLoggingToFile();
  ud::setBool(defaults, true, kLWLoggingToFileEnabledDefaultsKey);
  impl::configureLogLevel(engine_);
  EXPECT_TRUE(LWLogFile::isLoggingToFileEnabled());
  ud::removeObjectForKey(defaults, kLWLoggingToFileEnabledDefaultsKey);
}

TEST_F(PolicyStateTest, ResignActiveAndStopCancelTheLevelTimer) {
  adminConfig({{LWLLogLevelKey, pf::Plist("Info")},
               {LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(kPolicyClockStart + 60))}});
  impl::configureLogLevel(engine_);
  pf::drainMainQueue();
  impl::applicationWillResignActive(engine_, pf::Application::shared());
  pf::drainMainQueue();
  // The administrator's level changes meanwhile; no expiry runs it again.
  adminConfig({});
  pf::Clock::advance(120);
  EXPECT_EQ(LWLog::logLevel(), LWLogLevelInfo);

  adminConfig({{LWLLogLevelKey, pf::Plist("Info")},
               {LWLExpirationKey, pf::Plist(pf::Date::fromTimeIntervalSince1970(pf::Clock::now() + 60))}});
  impl::configureLogLevel(engine_);
  pf::drainMainQueue();
  std::weak_ptr<Lanternway_impl> weak = engine_;
  facade::stop(facade_);
  engine_.reset();
  facade_.reset();
  pf::drainMainQueue();
  // The timer no longer holds the engine.
  EXPECT_TRUE(weak.expired());
}

// --- The external HTTP stack ---------------------------------------------------------------

TEST_F(PolicyStateTest, TheConfigurationsChromiumSwitchWinsOverTheHostApps) {
  struct Row {
    const char* name;
    std::optional<pf::Plist> configured;
    bool hostSwitch;
    const char* expected;
  };
  const Row rows[] = {{"yes in any case", pf::Plist("YES"), false, "network.chromium:on"},
                      {"no", pf::Plist("No"), true, "network.chromium:off"},
                      {"not a text", pf::Plist(true), true, "network.chromium:off"},
                      {"absent, host on", std::nullopt, true, "network.chromium:on"},
                      {"absent, host off", std::nullopt, false, "network.chromium:off"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pf::PlistDictionary config;
    if (row.configured) config.set(LWLChromiumKey, *row.configured);
    adminConfig(config);
    impl::enableChromiumHTTPStack(engine_, row.hostSwitch);
    journal().clear();
    impl::configureChromiumHTTPStack(engine_);
    EXPECT_EQ(journal().entries(), std::vector<std::string>{row.expected});
  }
}

TEST_F(PolicyStateTest, EveryTunnelingPolicyReachesTheExternalStackAndNoHeaderValueReachesTheLogs) {
  using namespace configtest;
  LWLog::setLogLevel(LWLogLevelDebug);
  pf::SystemLogCapture log;
  lw::wire::PBLWTunnelingPolicy policy;
  auto* header = policy.add_header_lines();
  header->set_header_key("X-Gateway-Auth");
  header->set_header_value("token-7f3e-never-logged");
  auto* rule = policy.add_rules();
  rule->set_domain_regex_pattern("*.intranet.example");
  rule->set_port(443);
  rule->set_service("web");
  const pf::Id tunnel = make(with(policy));
  EXPECT_EQ(journal().count("network.setupPolicy:" + std::to_string(policy.SerializeAsString().size())), 1u);

  script().configurations = {{104, tunnel}};
  const std::string info = LWLogFile::applicationDebugInfo();
  EXPECT_NE(info.find("X-Gateway-Auth"), std::string::npos) << info;
  EXPECT_EQ(info.find("token-7f3e-never-logged"), std::string::npos) << info;
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("token-7f3e"), std::string::npos) << line;
  LWLog::setLogLevel(LWLogLevelStatus);
}

}  // namespace
