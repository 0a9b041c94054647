#pragma once

// Doubles of the engine's companions that write what they are asked into one
// journal, and a host app's delegate written in C++.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/interfaces/LWEngineCompanions.h"
#include "platform/runtime/Object.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/Journal.h"

namespace lwtest {

// What the bus double answers to an incoming URL, and the configuration
// store double's last check-in time.
struct EngineScript {
  LWBusURLOutcome urlOutcome{};
  std::uint64_t lastSuccessfulCheckinSSE = 0;
  std::optional<bool> passcodeRequirement{};
  pf::Plist internalAppConfig{};
  // The app configuration the host app sees.
  pf::Plist appConfig{};
  std::int64_t policyValue = 0;
  // The wrapper's and the help-desk app's reads.
  pf::Id tunnelingConfig{};
  std::optional<std::string> passcodeExtensionBundleId{};
  std::optional<pf::Bytes> appIcon{};
  std::optional<pf::Bytes> activityPasteboardKey{};
  bool authenticationRequired = false;
  std::int64_t diagnosticsRun = 0;
  // The check-in road: the stored auth schedule, the client's capability
  // bits, whether the client app is installed and whether the bus takes a
  // request; the requests it was handed, in order.
  std::optional<LWAuthSchedule> authSchedule{};
  std::int32_t clientCapabilities = 0;
  bool clientInstalled = true;
  bool busAcceptsCheckin = true;
  bool busHasKey = true;  // the reports it is handed are sealed and go out
  std::vector<pf::PlistDictionary> checkinRequests{};
  std::optional<pf::Bytes> packedActivity{};
  std::function<void()> deviceLockHandler{};
  // Local authentication: the passcode policy's mechanism (none without a
  // passcode configuration), the shared record's
  // logged-out flag, the bus's pending check-in and the last activity date.
  std::optional<std::int64_t> currentAuthMechanism{};
  bool userLoggedOut = false;
  bool checkInPending = false;
  std::optional<double> lastActivityDate{};
  // Whether the activity logger runs once started, and the bus's answer to
  // the wrapper's question whether the process may end.
  bool loggerActive = true;
  bool readyToTerminate = true;
  // Policy state: stored and cached configuration objects by type id.
  std::map<int, pf::Id> configurations{};
  std::map<int, pf::Id> cachedConfigurations{};
};

// Installs recording doubles of every companion for the test's lifetime.
class RecordingCompanions {
 public:
  RecordingCompanions();
  ~RecordingCompanions();
  Journal& journal() { return *journal_; }
  EngineScript& script() { return *script_; }
  std::shared_ptr<LWAppInterfaceBus> bus() const { return bus_; }

 private:
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<EngineScript> script_ = std::make_shared<EngineScript>();
  std::shared_ptr<LWAppInterfaceBus> bus_;
};

// The host app's delegate: a C++ object of the runtime class
// "EngineTestDelegate" (LanternwayDelegate's required methods and
// lanternway:logLevelChangedTo:, lanternway:pasteboardPolicyChangedTo:) or
// "EngineTestMinimalDelegate" (the required ones only). Both write into the
// journal: "ready", "logLevel:<n>", "pasteboard:<n>", "didBecomeActiveFromLanternway"; the
// full one also "secureServices:<n>", "copyAttempted:<n>", "openInAttempted:<n>".
class TestDelegate : public pf::Object {
 public:
  static pf::Class* fullClass();
  static pf::Class* minimalClass();
  static std::shared_ptr<TestDelegate> make(std::shared_ptr<Journal> journal, bool minimal = false);
  std::shared_ptr<Journal> journal;
};

// The app the engine tests run in: bundle "com.example.host" with
// "LanternwayResources.bundle" unless told otherwise.
InProcessAppOptions engineAppOptions(bool withResources = true, std::string principalClass = "UIApplication");

}  // namespace lwtest
