/*
 * Builds the app process the hook tests run in and the app delegates they decorate. The
 * constructor installs scripted companions before the engine is set up, so an engine started later
 * gets its configuration store and activity logger from them. HookApp and those stores share one
 * PolicyScript, so a test can change a policy while the engine runs. Tests launch first, then call
 * setUpEngine and, where they need a ready engine, makeReady; the destructor stops the engine
 * before it takes the companions away.
 */
#include "HookApp.h"

#include "HookTestClasses.h"
#include "engine/hooks/LWAppDelegateDecorator.h"
#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "base/LanternwayDelegate.h"
#include "engine/core/Lanternway_impl.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"

namespace hooks_test {

// Allocated once and not deleted, so code that still runs while the process exits finds a live
// journal.
Journal& journal() {
  static Journal* instance = new Journal;
  return *instance;
}

namespace {

namespace appd = pf::msg::UIApplicationDelegate;
namespace sdkd = lw::msg::LanternwayDelegate;

// Looks its answers up in the script at each call and keeps no copies, so a changed policy shows
// at the next question. The shared pointer keeps the script alive even if a store outlives the
// HookApp.
class ScriptedStore final : public LWConfigurationStore {
 public:
  explicit ScriptedStore(std::shared_ptr<PolicyScript> script) : script_(std::move(script)) {}
  std::uint64_t lastSuccessfulCheckinSSE() override { return 1; }
  void unauthorizeDueToBadFirstCheckinURL() override {}
  pf::Plist internalAppConfig() override { return script_->internalConfig; }
  pf::Plist appConfig() override { return pf::Plist(); }
  std::int64_t policyValue(LWPolicyValue which) override {
    if (which == LWPolicyValue::AuthState) return script_->authState;
    if (which == LWPolicyValue::OpenIn) return script_->openInPolicy;
    if (which == LWPolicyValue::Pasteboard) return script_->pasteboardPolicy;
    if (which == LWPolicyValue::Print) return script_->printPolicy;
    // A policy the script has no field for reads as 0, the same value the scripted fields start
    // with.
    return 0;
  }
  std::optional<std::string> authMessage() override { return std::nullopt; }
  pf::Id configurationOfType(int typeId) override {
    // Uses find so that asking for an unknown type gives null and adds no empty entry to the
    // script's map.
    auto found = script_->configurations.find(typeId);
    return found == script_->configurations.end() ? nullptr : found->second;
  }
  std::set<std::string> openInWhitelist() override { return script_->openInWhitelist; }
  std::vector<std::string> excludedAppleActivityTypes() override { return {}; }
  std::optional<bool> passcodeRequirement() override { return std::nullopt; }
  void setState(std::int64_t, const std::optional<std::string>&, int) override {}
  void willExit() override {}

 private:
  std::shared_ptr<PolicyScript> script_;
};

// Journals each event the engine hands on, with the number of events UIKit
// had handled by then.
class JournalingActivityLogger final : public LWActivityLogger {
 public:
  void setActivityReader(const std::weak_ptr<LWAppInterfaceBus>&) override {}
  void setPasscodeConfig(bool) override {}
  void start() override {}
  void pause() override {}
  void stop() override {}
  bool isActive() override { return false; }
  void logEvent() override {
    auto app = pf::Application::shared();
    // The count is taken at the moment of the call. If the engine hears of an event before the
    // application counts it as handled, the first one reads "engine:event after 0"; told
    // afterwards, it reads "after 1". A missing application also reads as 0.
    journal().add("engine:event after " + std::to_string(app ? app->handledEvents() : 0));
  }
};

// The "sdk:ready" entry is what makeReady waits for, so the two strings have to stay equal.
// Changes of the auth state are accepted but not journaled, which keeps them out of the exact
// journal comparisons in the tests.
pf::Class* sdkDelegateClass() {
  static pf::Class* cls =
      pf::ClassBuilder("HookSDKDelegate")
          .protocol(LanternwayDelegateProtocol())
          .method(sdkd::lanternwayIsReady, [](pf::Object*, pf::Sel, const pf::Id&) { journal().add("sdk:ready"); })
          .method(sdkd::authStateChanged,
                  [](pf::Object*, pf::Sel, const pf::Id&, std::int64_t, const std::optional<std::string>&) {})
          .method(sdkd::openURLAttemptedWhenUnauthorized,
                  [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url) {
                    journal().add("notice:openURL:" + url.absoluteString());
                  })
          .method(sdkd::openInAttemptedWhenBlocked,
                  [](pf::Object*, pf::Sel, const pf::Id&, std::int64_t policy) {
                    journal().add("notice:openIn:" + std::to_string(policy));
                  })
          .method(sdkd::dragAndDropToNonLanternwayApp,
                  [](pf::Object*, pf::Sel, const pf::Id&) { journal().add("notice:dragAndDrop"); })
          .build();
  return cls;
}

lwtest::InProcessAppOptions appOptions(const HookAppOptions& options) {
  lwtest::InProcessAppOptions app;
  app.principalClassName = options.principalClass;
  // The decorator tests build the URL they expect the engine to take from this scheme, so the two
  // have to change together.
  app.urlSchemes = {"lwcom.example.host"};
  app.bundle.infoPlist = options.infoPlist;
  app.bundle.resourceBundles = {"LanternwayResources.bundle"};
  app.otherApps = {pf::InstalledApp{"com.example.mail", {"mailto"}, {}},
                   pf::InstalledApp{"com.example.browser", {"https"}, {}}};
  // Appended after the two fixed apps, so a test adds to the mail app and the browser and does not
  // replace them.
  app.otherApps.insert(app.otherApps.end(), options.otherApps.begin(), options.otherApps.end());
  app.appGroups = options.appGroups;
  return app;
}


}  // namespace

// The journal belongs to the process and outlives a HookApp, so entries of an earlier test are
// dropped here before anything new is journaled.
HookApp::HookApp(HookAppOptions options) : app_(appOptions(options)) {
  journal().clear();
  LWEngineCompanions companions;
  // The factory copies the shared pointer and does not capture this, so it stays valid whenever
  // the engine calls it.
  companions.makeConfigurationStore = [script = policies_] { return std::make_unique<ScriptedStore>(script); };
  companions.makeActivityLogger = [] { return std::make_unique<JournalingActivityLogger>(); };
  LWEngineCompanions::install(std::move(companions));
}

HookApp::~HookApp() {
  // The engine is stopped while the doubles are still installed; only then are the companions
  // reset.
  stopEngine();
  LWEngineCompanions::reset();
  pf::SystemLogCapture quiet;
  // The log level is shared by the whole process. A test that changed it, or an engine that
  // applied its own, would otherwise affect the next test.
  LWLog::setLogLevel(LWLogLevelDebug);
}

std::shared_ptr<pf::Application> HookApp::launch(const pf::Id& appDelegate) { return app_.launch(appDelegate); }

void HookApp::setUpEngine() {
  // Kept in a member so the delegate lives as long as this object, whether or not the engine
  // itself holds on to it.
  sdkDelegate_ = pf::classCreateInstance(sdkDelegateClass());
  pf::SystemLogCapture quiet;
  lw::msg::Lanternway::initWithDelegate(Lanternway::runtimeClass(), sdkDelegate_);
  LWLog::setLogLevel(LWLogLevelDebug);
}

// Needs setUpEngine first, because the entry it waits for comes from the delegate installed there.
// It tells the engine directly that it is ready, so no check-in has to run.
void HookApp::makeReady() {
  pf::Id engine = lw::msg::Lanternway_impl::sharedInstance(Lanternway_impl::runtimeClass());
  lw::msg::Lanternway_impl::notifyLanternwayReadyState(engine);
  // The engine announces readiness from a global queue, then on the main
  // queue; wait for it so nothing of it outlives the app process.
  auto told = [] {
    for (const std::string& entry : journal().entries())
      if (entry == "sdk:ready") return true;
    return false;
  };
  // The main loop has to run during the wait, since the last step of the announcement arrives on
  // the main queue. A timeout throws, so the test stops here and does not go on with an engine
  // that is not ready.
  if (!pf::runMainLoopUntil(told)) throw std::runtime_error("the engine did not become ready");
  // Removes the readiness entry, so a test can compare the journal with just its own events.
  journal().clear();
}

void HookApp::stopEngine() {
  // With no shared facade there is nothing to stop, so the destructor can call this without
  // knowing how far the test got.
  if (auto facade = Lanternway::shared()) {
    pf::SystemLogCapture quiet;
    lw::msg::Lanternway::stop(facade);
  }
}

namespace {

// Adds MESSAGE's journaling body to BUILDER when WANTED.
template <class R, class... A>
void addJournaling(pf::ClassBuilder& builder, bool wanted, const pf::Message<R(A...)>& message, bool answer) {
  if (!wanted) return;
  // Made once and captured by value, because the method body outlives this call. For
  // applicationHandleOpenURL the entry is "app:application:handleOpenURL:".
  const std::string entry = "app:" + message.name();
  builder.method(message, [entry, answer](pf::Object*, pf::Sel, const std::decay_t<A>&...) -> std::decay_t<R> {
    pf::systemLog(entry);  // beside the engine's own lines, in order
    journal().add(entry);
    // Life-cycle messages return void, so the answer is compiled in only for messages that return
    // a value.
    if constexpr (!std::is_void_v<R>) return answer;
  });
}

}  // namespace

pf::Id makeAppDelegate(const DelegateMethods& m) {
  // The name encodes all seven flags, so equal choices share one class. With only didBecomeActive
  // set and the default answer it is "HookAppDelegate_0001001". A new flag has to join the name,
  // or the lookup below would return a class with other methods.
  const std::string name = "HookAppDelegate_" + std::to_string(m.openURLOptions) +
                           std::to_string(m.openURLSourceApplication) + std::to_string(m.handleOpenURL) +
                           std::to_string(m.didBecomeActive) + std::to_string(m.willResignActive) +
                           std::to_string(m.shouldAllowExtensionPoint) + std::to_string(m.answer);
  // A registered class stays in the runtime after the test that built it, so a second request has
  // to find it and not build the name again.
  pf::Class* cls = pf::lookUpClass(name);
  if (!cls) {
    // Deriving from Model gives each delegate the observable "level" and lets a test cast it to
    // Model.
    pf::ClassBuilder builder(name, Model::runtimeClass());
    addJournaling(builder, m.openURLOptions, appd::applicationOpenURLOptions, m.answer);
    addJournaling(builder, m.openURLSourceApplication, appd::applicationOpenURLSourceApplication, m.answer);
    addJournaling(builder, m.handleOpenURL, appd::applicationHandleOpenURL, m.answer);
    addJournaling(builder, m.didBecomeActive, appd::applicationDidBecomeActive, m.answer);
    addJournaling(builder, m.willResignActive, appd::applicationWillResignActive, m.answer);
    addJournaling(builder, m.shouldAllowExtensionPoint,
                  pf::msg::UIApplicationDelegate::applicationShouldAllowExtensionPointIdentifier, m.answer);
    cls = builder.build();
  }
  return pf::classCreateInstance(cls);
}

}  // namespace hooks_test
