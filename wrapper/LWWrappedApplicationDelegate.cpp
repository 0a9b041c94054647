/*
 * Grafts replacement launch, URL, life-cycle and window methods onto an app delegate's class, so
 * that the wrapper takes part in those calls. UIApplicationDelegateSwizzle picks the class,
 * UIApplicationDelegateSwizzleMandatoryMethods walks a table of selector pairs, and swizzleMethod
 * adds or swaps each body. A grafted body runs with the app's delegate as self and reaches the
 * app's own code through the lw_ twin; a class without the twin had no such method, and the body
 * then falls back to a default. The bodies share one slot with the SDK delegate, which is empty
 * until didFinishLaunching fills it.
 */
#include "wrapper/LWWrappedApplicationDelegate.h"

#include "engine/facade/Lanternway.h"
#include "platform/app/Application.h"
#include "platform/app/ApplicationDelegate.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "wrapper/QVLanternwayDelegate.h"
#include "wrapper/QVSBDelegateMessages.h"
#include "wrapper/QVSBSwapkit.h"
#include "wrapper/SBLog.h"
#include "wrapper/SBRedaction.h"

namespace {

namespace uiAppDelegate = pf::msg::UIApplicationDelegate;
namespace qv = cloistra::msg::QVLanternwayDelegate;
namespace win = cloistra::msg::AppDelegateWindow;
namespace swap = cloistra::msg::NSObject_QVSBSwapkit;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
using Options = pf::PlistDictionary;

// The lw_ twin of an app-delegate message.
template <class Sig>
pf::Message<Sig> lwTwin(const pf::Message<Sig>& message) {
  // The same signature under a prefixed selector, so the app's swapped-out method can be called
  // with the arguments that the body received.
  return pf::prefixed(message, "lw_");
}

// Its presence on a class is the record that the class has been grafted; the method itself does
// nothing.
const pf::Message<void()> kMarker{"lw_markerMethod"};

struct DelegateSlot {
  pf::Id delegate;
};
// One per app process; the platform keeps it until the process ends.
DelegateSlot& slot() {
  // The holder is allocated once and never deleted, so no static destructor can take the slot away
  // from a late callback.
  static auto* perProcess = new pf::PerProcess<DelegateSlot>();
  return *perProcess->get([] { return std::make_shared<DelegateSlot>(); });
}

// The app's launch options without a URL of the SDK's own scheme.
bool launchedWithSDKURL(const Options& options, std::string* urlText = nullptr) {
  // True only if the URL entry exists, is a string, parses and has an SDK scheme. In the other
  // cases the caller hands the app its options untouched, and urlText is left unwritten.
  const pf::Plist* value = options.find(pf::UIApplicationLaunchOptionsURLKey);
  const std::string* text = value ? value->asString() : nullptr;
  if (!text) return false;
  std::optional<pf::URL> url = pf::URL::parse(*text);
  if (!url || !wrapperPrivate::isAppScheme(Lanternway::runtimeClass(), *url)) return false;
  if (urlText) *urlText = *text;
  return true;
}

bool willFinishLaunching(pf::Object* self, pf::Sel, const pf::Id& application, const Options& options) {
  sbLog(SBLogInfo, "%s", "-[LWWrappedApplicationDelegate lw_application:willFinishLaunchingWithOptions:]");
  sbLog(SBLogDebug, "%@", SBRedactedOptions(options));
  // Without a twin the app has no say in the launch, and the answer is true.
  if (!pf::respondsToSelector(self, lwTwin(uiAppDelegate::applicationWillFinishLaunching))) return true;
  // For an SDK URL the app gets an empty dictionary: the other launch keys go along with the URL.
  return lwTwin(uiAppDelegate::applicationWillFinishLaunching)(self, application,
                                                               launchedWithSDKURL(options) ? Options{} : options);
}

bool didFinishLaunching(pf::Object* self, pf::Sel, const pf::Id& application, const Options& options) {
  constexpr const char* kName = "-[LWWrappedApplicationDelegate lw_application:didFinishLaunchingWithOptions:]";
  sbLog(SBLogInfo, "%s", kName);
  sbLog(SBLogDebug, "%s Launch options: %@", kName, SBRedactedOptions(options));
  // A repeated launch callback keeps the delegate that is already there.
  if (!slot().delegate) slot().delegate = QVLanternwayDelegate::make();
  // The SDK delegate gets the full options, SDK URL included; only the app's copy further down is
  // emptied.
  qv::applicationDidFinishLaunchingWithOptions(slot().delegate, options);
  std::string urlText;
  const bool sdkURL = launchedWithSDKURL(options, &urlText);
  if (sdkURL) sbLog(SBLogDebug, "App launched with Lanternway URL %@", SBRedactedURLText(urlText));
  // Stands when the app does not implement the method; otherwise the app's own answer replaces it.
  bool answer = true;
  if (pf::respondsToSelector(self, lwTwin(uiAppDelegate::applicationDidFinishLaunching)))
    answer = lwTwin(uiAppDelegate::applicationDidFinishLaunching)(self, application, sdkURL ? Options{} : options);
  sbLog(SBLogDebug,
        "Done executing AppDelegate's original implementation for application:didFinishLaunchingWithOptions:");
  return answer;
}

bool openURL(pf::Object* self, pf::Sel, const pf::Id& application, const pf::URL& url, const Options& options) {
  sbLog(SBLogInfo, "%s", "-[LWWrappedApplicationDelegate lw_application:openURL:options:]");
  // A missing key or a value that is not a string both end as nullopt, which the older callback
  // below receives as its source application.
  const pf::Plist* source = options.find(pf::UIApplicationOpenURLOptionsSourceApplicationKey);
  const std::optional<std::string> sourceApplication =
      source && source->asString() ? std::optional<std::string>(*source->asString()) : std::nullopt;
  sbLog(SBLogDebug, "%s from %@ (%@) (%@)", "-[LWWrappedApplicationDelegate lw_application:openURL:options:]",
        sbTextArg(sourceApplication), SBRedactedURL(url), SBRedactedOptions(options));
  // The handlers are tried from newest to oldest, and the first one present decides the answer. An
  // app with only an older handler still needs this chain, because the graft gives its class
  // openURL:options:, which the platform prefers. The older selectors are called by their plain
  // names, since the graft table does not swap them.
  if (pf::respondsToSelector(self, lwTwin(uiAppDelegate::applicationOpenURLOptions)))
    return lwTwin(uiAppDelegate::applicationOpenURLOptions)(self, application, url, options);
  if (pf::respondsToSelector(self, uiAppDelegate::applicationOpenURLSourceApplication)) {
    const pf::Plist* annotation = options.find(pf::UIApplicationOpenURLOptionsAnnotationKey);
    return uiAppDelegate::applicationOpenURLSourceApplication(self, application, url, sourceApplication,
                                                              annotation ? *annotation : pf::Plist());
  }
  if (pf::respondsToSelector(self, uiAppDelegate::applicationHandleOpenURL))
    return uiAppDelegate::applicationHandleOpenURL(self, application, url);
  // No handler at all: the URL still counts as handled.
  return true;
}

// A life-cycle step: the app's handler, then the wrapper's step (also when
// the handler raised, whose exception then goes on).
template <const pf::Message<void(const pf::Id&)>& AppStep, const pf::Message<void()>& WrapperStep>
void lifeCycle(pf::Object* self, pf::Sel, const pf::Id& application) {
  // The body's own name: it runs under the app's selector.
  sbLog(SBLogInfo, "%s", "-[LWWrappedApplicationDelegate " + pf::selName(lwTwin(AppStep).sel()) + "]");
  // Shared by the normal and the exception path, so that the wrapper's step follows the app's
  // handler in both.
  auto wrapperStep = [] {
    // A life-cycle event that comes before didFinishLaunching finds the slot empty and passes
    // without a wrapper step.
    if (slot().delegate) WrapperStep(slot().delegate);
  };
  if (pf::respondsToSelector(self, lwTwin(AppStep))) {
    try {
      lwTwin(AppStep)(self, application);
    } catch (...) {
      wrapperStep();
      throw;
    }
  }
  wrapperStep();
}

pf::Id lwWindow(pf::Object* self, pf::Sel) {
  sbLog(SBLogInfo, "%s", "-[LWWrappedApplicationDelegate lw_window]");
  // The app's own window property wins. An app without one gets the SDK delegate's window, or nil
  // while the slot is empty.
  if (pf::respondsToSelector(self, lwTwin(win::window))) return lwTwin(win::window)(self);
  return slot().delegate ? win::window(slot().delegate) : nullptr;
}

void setWindow(pf::Object* self, pf::Sel, const pf::Id& window) {
  sbLog(SBLogInfo, "%s", "-[LWWrappedApplicationDelegate lw_setWindow:]");
  // Same choice as in lwWindow; with neither a twin nor an SDK delegate the window is not stored.
  if (pf::respondsToSelector(self, lwTwin(win::setWindow))) {
    lwTwin(win::setWindow)(self, window);
  } else if (slot().delegate) {
    win::setWindow(slot().delegate, window);
  }
}

}  // namespace

namespace cloistra {

pf::Class* wrappedApplicationDelegateClass() {
  // Built once, on first use. swizzleMethod finds the bodies here by their lw_ selector, so a
  // method added to this list takes effect only with a matching row in
  // UIApplicationDelegateSwizzleMandatoryMethods.
  static pf::Class* cls =
      pf::ClassBuilder("LWWrappedApplicationDelegate")
          .protocol(pf::applicationDelegateProtocol())
          .method(lwTwin(uiAppDelegate::applicationWillFinishLaunching), &willFinishLaunching)
          .method(lwTwin(uiAppDelegate::applicationDidFinishLaunching), &didFinishLaunching)
          .method(lwTwin(uiAppDelegate::applicationOpenURLOptions), &openURL)
          .method(lwTwin(uiAppDelegate::applicationDidBecomeActive),
                  &lifeCycle<uiAppDelegate::applicationDidBecomeActive, qv::applicationDidBecomeActive>)
          .method(lwTwin(uiAppDelegate::applicationWillResignActive),
                  &lifeCycle<uiAppDelegate::applicationWillResignActive, qv::applicationWillResignActive>)
          .method(lwTwin(uiAppDelegate::applicationWillTerminate),
                  &lifeCycle<uiAppDelegate::applicationWillTerminate, qv::applicationWillTerminate>)
          .method(lwTwin(uiAppDelegate::applicationDidEnterBackground),
                  &lifeCycle<uiAppDelegate::applicationDidEnterBackground, qv::applicationDidEnterBackground>)
          .method(lwTwin(uiAppDelegate::applicationWillEnterForeground),
                  &lifeCycle<uiAppDelegate::applicationWillEnterForeground, qv::applicationWillEnterForeground>)
          .method(lwTwin(win::window), &lwWindow)
          .method(lwTwin(win::setWindow), &setWindow)
          .method(kMarker, [](pf::Object*, pf::Sel) {})
          .build();
  return cls;
}

}  // namespace cloistra

PF_REGISTER_CLASS("LWWrappedApplicationDelegate", &cloistra::wrappedApplicationDelegateClass);

pf::Id LanternwayDelegate() { return slot().delegate; }

void UIApplicationDelegateSwizzle(const pf::Id* delegate) {
  if (!delegate || !*delegate) return;
  // Reads the class from the runtime without messaging the object, so a proxy is turned away
  // before any message is sent to it.
  pf::Class* isa = pf::objectGetClass(delegate->get());
  if (pf::classIsSubclassOf(isa, pf::proxyClass())) {
    sbLog(SBLogDebug, "Cannot swizzle methods for %@.", pf::classGetName(isa));
    return;
  }
  // The class the object reports may differ from its runtime class, as with the subclasses that
  // key-value observing inserts; the graft goes onto the reported one.
  pf::Class* cls = pf::msg::NSObject::class_(*delegate);
  sbLog(SBLogDebug, "%s called for class %@", "UIApplicationDelegateSwizzle", pf::classGetName(cls));
  UIApplicationDelegateSwizzleMandatoryMethods(cls);
}

void UIApplicationDelegateSwizzleMandatoryMethods(pf::Class* cls) {
  // A second pass would do damage. Swapped methods would be swapped back, and for a method the app
  // lacked, the wrapper's body would be found under the original name and added under the lw_ name
  // too, so that it would end up calling itself.
  if (pf::classGetInstanceMethod(cls, kMarker.sel())) {
    sbLog(SBLogDebug,
          "We have already swizzled this class instance methods. No need to redo work and mess up the class.");
    return;
  }
  // Each row pairs the selector the platform calls with the one its body is registered under.
  const std::pair<pf::Sel, pf::Sel> rows[] = {
      {uiAppDelegate::applicationWillFinishLaunching.sel(),
       lwTwin(uiAppDelegate::applicationWillFinishLaunching).sel()},
      {uiAppDelegate::applicationDidFinishLaunching.sel(), lwTwin(uiAppDelegate::applicationDidFinishLaunching).sel()},
      {uiAppDelegate::applicationDidBecomeActive.sel(), lwTwin(uiAppDelegate::applicationDidBecomeActive).sel()},
      {uiAppDelegate::applicationWillResignActive.sel(), lwTwin(uiAppDelegate::applicationWillResignActive).sel()},
      {uiAppDelegate::applicationWillTerminate.sel(), lwTwin(uiAppDelegate::applicationWillTerminate).sel()},
      {uiAppDelegate::applicationDidEnterBackground.sel(), lwTwin(uiAppDelegate::applicationDidEnterBackground).sel()},
      {uiAppDelegate::applicationWillEnterForeground.sel(),
       lwTwin(uiAppDelegate::applicationWillEnterForeground).sel()},
      {win::window.sel(), lwTwin(win::window).sel()},
      {win::setWindow.sel(), lwTwin(win::setWindow).sel()},
      // No body exists for this one: every graft logs it as missing.
      {uiAppDelegate::applicationShouldAllowExtensionPointIdentifier.sel(),
       lwTwin(uiAppDelegate::applicationShouldAllowExtensionPointIdentifier).sel()},
      {uiAppDelegate::applicationOpenURLOptions.sel(), lwTwin(uiAppDelegate::applicationOpenURLOptions).sel()},
  };
  for (const auto& [original, replacement] : rows) swizzleMethod(cls, original, replacement);
  sbLog(SBLogDebug, "Adding marker to class %@", pf::classGetName(cls));
  // The marker goes on after all rows, whatever their outcome: a row that was skipped with an
  // error is not tried again later.
  pf::Method* marker = pf::classGetInstanceMethod(cloistra::wrappedApplicationDelegateClass(), kMarker.sel());
  pf::classAddMethod(cls, kMarker.sel(), pf::methodGetImplementation(marker));
}

void swizzleMethod(pf::Class* cls, pf::Sel original, pf::Sel replacement) {
  pf::Method* body = pf::classGetInstanceMethod(cloistra::wrappedApplicationDelegateClass(), replacement);
  // Leaves only this method ungrafted; the caller goes on with its next row.
  if (!body) {
    sbLog(SBLogError, "Missing implementation for %@", pf::selName(replacement));
    return;
  }
  const pf::Imp* imp = pf::methodGetImplementation(body);
  const std::string& types = pf::methodGetTypeEncoding(body);
  if (!imp || types.empty()) {
    sbLog(SBLogError, "Malformed implementation for %@", pf::selName(replacement));
    return;
  }
  sbLog(SBLogDebug, "Swizzling %@ with %@ with type %s for Class %@", pf::selName(original), pf::selName(replacement),
        types, pf::classGetName(cls));
  // The body goes in under the original name alone. For an app without applicationWillTerminate:,
  // the platform then calls lifeCycle, which finds no lw_ twin and runs just the wrapper's step.
  if (!pf::classGetInstanceMethod(cls, original)) {
    sbLog(SBLogDebug, "Original method does not exist. Adding implementation with original selector.");
    pf::classAddMethod(cls, original, imp);
    return;
  }
  // The lw_ name has to exist on the class before the swap, which exchanges the two. Afterwards
  // the original name leads to the wrapper's body and the lw_ name to the app's.
  pf::classAddMethod(cls, replacement, imp);
  QVSBInstallSwapkit();
  std::optional<pf::Error> error;
  // A failed swap is only logged, and the caller is not told.
  swap::swizzleMethod(cls, original, replacement, &error);
  sbLog(SBLogDebug, "Original method exists. Swapped implementation with error: %@", sbErrorArg(error));
}
