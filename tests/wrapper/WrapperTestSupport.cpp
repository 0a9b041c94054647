#include "tests/wrapper/WrapperTestSupport.h"

#include "base/LWLog.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/Application.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/ApplicationWindows.h"
#include "platform/uikit/Pasteboard.h"
#include "wrapper/LWWrappedApplicationDelegate.h"
#include "wrapper/Setup/CloistraInit.h"
#include "wrapper/UIApplicationSandbox.h"

namespace wrappertest {

namespace app = pf::msg::UIApplicationDelegate;
namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;

// The list is allocated once and never freed, so a handler that runs while the process exits can
// still append to it.
std::vector<std::string>& notes() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

namespace {
// An empty dictionary is noted as "nil", so a note cannot tell missing options from empty ones.
std::string describeOptions(const pf::PlistDictionary& options) { return options.empty() ? "nil" : "options"; }
}  // namespace

// The name alone decides which class is returned. A second call with a name already registered
// gets the earlier class and ignores its set of bodies, so different sets need different names.
pf::Class* appDelegateClass(const std::string& name, const std::set<std::string>& bodies) {
  if (pf::Class* existing = pf::lookUpClass(name)) return existing;
  pf::ClassBuilder builder(name);
  builder.protocol("UIApplicationDelegate");
  // A body that is not asked for is not added at all, so the class itself has no method for that
  // selector.
  if (bodies.count("willFinish"))
    builder.method(app::applicationWillFinishLaunching,
                   [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary& o) {
                     notes().push_back("willFinish:" + describeOptions(o));
                     return true;
                   });
  if (bodies.count("didFinish"))
    builder.method(
        app::applicationDidFinishLaunching, [](pf::Object*, pf::Sel, const pf::Id&, const pf::PlistDictionary& o) {
          // Whether the wrapper had started the SDK, with its own delegate, when the app's code ran.
          const bool started = LanternwayDelegate() && Lanternway::shared() &&
                               lw::msg::Lanternway::lanternwayDelegate(Lanternway::shared()) == LanternwayDelegate();
          // The first two tests above keep two null delegates from comparing equal and counting as
          // started. A launch with no options after the SDK is up notes "didFinish:nil:after the
          // SDK".
          notes().push_back("didFinish:" + describeOptions(o) + (started ? ":after the SDK" : ":before the SDK"));
          return false;
        });
  if (bodies.count("didBecomeActive"))
    builder.method(app::applicationDidBecomeActive,
                   [](pf::Object*, pf::Sel, const pf::Id&) { notes().push_back("didBecomeActive"); });
  // This body and the plain one fill the same selector, so a class should ask for one or the
  // other.
  if (bodies.count("throwingDidBecomeActive"))
    builder.method(app::applicationDidBecomeActive, [](pf::Object*, pf::Sel, const pf::Id&) {
      // Noted before the throw, so a test can see that the handler ran even when the exception is
      // caught further up.
      notes().push_back("throwingDidBecomeActive");
      throw pf::Exception("AppException", "the app's handler failed");
    });
  if (bodies.count("openURLOptions"))
    builder.method(app::applicationOpenURLOptions,
                   [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary&) {
                     notes().push_back("openURLOptions:" + url.absoluteString());
                     return true;
                   });
  if (bodies.count("openURLSourceApplication"))
    builder.method(app::applicationOpenURLSourceApplication,
                   [](pf::Object*, pf::Sel, const pf::Id&, const pf::URL& url, const std::optional<std::string>& source,
                      const pf::Plist& annotation) {
                     // The URL has colons of its own, so compare the whole note rather than
                     // splitting it. A missing source application appears as "nil".
                     notes().push_back("openURLSourceApplication:" + url.absoluteString() + ":" +
                                       source.value_or("nil") + ":" + annotation.description());
                     return true;
                   });
  return builder.build();
}

// The companions are declared before the app process and so exist before it starts and outlive it.
// The notes are cleared first because they survive from earlier tests in the same process.
WrappedApp::WrappedApp() : app_(lwtest::engineAppOptions()) {
  notes().clear();
  SBInstallApplicationSandbox();
  CloistraInit();
  // The set-up lowered the level; the tests read the wrapper's Debug lines.
  LWLog::setLogLevel(LWLogLevelDebug);
}

WrappedApp::~WrappedApp() {
  // The shared object may be null when a test never launched. In "facade::stop" the name before
  // the colons is the namespace alias, since lookup there skips the local variable of the same
  // name.
  if (auto facade = Lanternway::shared()) facade::stop(facade);
  // Runs what is still queued while the app process member is alive; it is destroyed only after
  // this body ends.
  pf::drainMainQueue();
}

std::shared_ptr<pf::Application> WrappedApp::launch(const pf::Id& delegate, pf::PlistDictionary options) {
  return app_.launch(delegate, std::move(options));
}

// --- FakeSDK ---

namespace {
// Notes "<name>:<state>:<message>".
auto acknowledgement(const char* name) {
  // The lambda keeps the pointer, not a copy of the text, so the name must outlive the class; the
  // callers pass string literals. With "auth", state 1 and no message it notes "auth:1:nil".
  return [name](FakeSDK* self, pf::Sel, std::int64_t state, const std::optional<std::string>& message) {
    self->calls.push_back(std::string(name) + ":" + std::to_string(state) + ":" + message.value_or("nil"));
  };
}
}  // namespace

std::shared_ptr<FakeSDK> FakeSDK::make() { return pf::objectAs<FakeSDK>(pf::msg::NSObject::new_(runtimeClass())); }

pf::Class* FakeSDK::runtimeClass() {
  static pf::Class* cls =
      pf::ClassBuilder("WrapperTestFakeSDK")
          .native<FakeSDK>()
          .method(facade::isReady, [](FakeSDK* self, pf::Sel) { return self->ready; })
          .method(facade::pasteboardPolicy, [](FakeSDK* self, pf::Sel) { return self->pasteboardPolicy; })
          .method(facade::printPolicy, [](FakeSDK* self, pf::Sel) { return self->printPolicy; })
          .method(facade::openInPolicy, [](FakeSDK* self, pf::Sel) { return self->openInPolicy; })
          .method(facade::openInWhitelist, [](FakeSDK* self, pf::Sel) { return self->openInWhitelist; })
          .method(wrapperPrivate::sendEvent, [](FakeSDK* self, pf::Sel, const pf::Id&) { ++self->events; })
          .method(facade::authState, [](FakeSDK* self, pf::Sel) { return self->authState; })
          .method(facade::managedPolicy, [](FakeSDK* self, pf::Sel) { return self->managedPolicy; })
          .method(facade::config, [](FakeSDK* self, pf::Sel) { return self->config; })
          .method(wrapperPrivate::getAppInfo, [](FakeSDK* self, pf::Sel) { return self->appInfo; })
          .method(wrapperPrivate::postPasscodeExtensionResult,
                  [](FakeSDK* self, pf::Sel, const pf::Plist& result) { self->passcodeResults.push_back(result); })
          .method(facade::authStateApplied, acknowledgement("auth"))
          .method(facade::configApplied, acknowledgement("config"))
          .method(facade::openInPolicyApplied, acknowledgement("openIn"))
          .method(facade::pasteboardPolicyApplied, acknowledgement("pasteboard"))
          .method(facade::printPolicyApplied, acknowledgement("print"))
          .method(facade::displayMessage,
                  [](FakeSDK* self, pf::Sel, const std::optional<std::string>& text) {
                    // Goes into the same list as the acknowledgements, so a test can check the
                    // order of messages and acknowledgements together.
                    self->calls.push_back("display:" + text.value_or("nil"));
                  })
          // The facade's proxy forwards to the pasteboard; the pasteboard
          // itself serves here.
          .method(wrapperPrivate::proxyForPasteboard,
                  [](FakeSDK*, pf::Sel, const pf::Id& pasteboard) { return pasteboard; })
          .build();
  return cls;
}

}  // namespace wrappertest
