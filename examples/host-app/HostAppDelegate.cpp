/*
 * Builds one runtime class whose methods are captureless lambdas, so a single object answers both
 * the application's life-cycle messages and the SDK's callbacks. Launch passes that object to the
 * SDK, starts the SDK and counts the launch; after that, messages arrive from outside and each
 * prints through say(). The policies are read back by getters() at three points: launch, becoming
 * active and readiness. What the methods share lives on the object: identity, which make() fills
 * in before any message can arrive, and readyCallbacks and setUpFailed, which the launcher reads.
 */
#include "HostAppDelegate.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LanternwaySDK.h"
#include "platform/app/Application.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Exception.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace example {
namespace {

namespace facade = lw::msg::Lanternway;
namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace app = pf::msg::UIApplicationDelegate;
using Self = HostAppDelegate;

// A sentence where the app hands over to the client app or comes back.
void handOver(const std::string& sentence) {
  std::printf("[handover] %s\n", sentence.c_str());
  // Output to a pipe or file is block-buffered, so without the flush the sentence could show up
  // long after the event it announces.
  std::fflush(stdout);
}

// The separator goes in only once something has been written: {"a=1", "b=2"} gives "a=1 | b=2". An
// empty list gives an empty string, which say() prints as no fields at all.
std::string join(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) out += (out.empty() ? "" : " | ") + field;
  return out;
}

// "{key=value; ...}" in key order; the example's values are texts.
std::string render(const pf::Plist& config) {
  const pf::PlistDictionary* dictionary = config.asDictionary();
  // A null configuration prints as "nil", and a value that is not a dictionary prints as "?".
  if (!dictionary) return config.isNull() ? "nil" : "?";
  std::vector<std::string> keys = dictionary->keys();
  // Sorting makes the printed line the same whatever order keys() answers in.
  std::sort(keys.begin(), keys.end());
  std::string out = "{";
  for (const std::string& key : keys) {
    // The key was just taken from this dictionary, so find() is dereferenced without a null test.
    // A value that is not a text prints as "?".
    const std::string* text = dictionary->find(key)->asString();
    // The text starts as "{", so a size above 1 means an entry is already there and needs "; "
    // before the next. Keys b and a with values 2 and 1 give "{a=1; b=2}", and an empty dictionary
    // gives "{}".
    out += (out.size() > 1 ? "; " : "") + key + "=" + (text ? *text : "?");
  }
  return out + "}";
}

// "a, b" in order; "none" for an empty list.
std::string names(const std::set<std::string>& list) {
  std::string out;
  // A std::set iterates in ascending order, so no sort is needed here as it is in render().
  for (const std::string& name : list) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "none" : out;
}

// The instance is asked for on each call and never cached here. It can be null, so callers test it
// before sending it a message.
pf::Id sharedLanternway() { return facade::sharedInstance(Lanternway::runtimeClass()); }

// The policies as the getters answer them; each getter refuses (raises)
// while the SDK is not ready.
std::vector<std::string> getters() {
  pf::Id lanternway = sharedLanternway();
  if (!lanternway) return {"no SDK"};
  // isReady is read outside the try block, so this field is in the list whatever the getters below
  // do.
  std::vector<std::string> fields{"isReady=" + std::to_string(facade::isReady(lanternway))};
  // The first getter that raises ends the block. Each value is worked out before its field is
  // added, so the fields gathered so far stay whole and the refusal follows them: "isReady=0 |
  // getter refused (...)" when the first one refuses.
  try {
    fields.push_back("authState()=" + std::to_string(facade::authState(lanternway)));
    fields.push_back("authMessage()=" + facade::authMessage(lanternway).value_or("nil"));
    fields.push_back("pasteboardPolicy()=" + std::to_string(facade::pasteboardPolicy(lanternway)));
    fields.push_back("config()=" + render(facade::config(lanternway)));
    fields.push_back("openInPolicy()=" + std::to_string(facade::openInPolicy(lanternway)));
    fields.push_back("openInWhitelist()=" + names(facade::openInWhitelist(lanternway)));
    // The level the SDK logs at, which the administrator's log-level sets.
    fields.push_back("logLevel()=" + std::to_string(facade::logLevel(Lanternway::runtimeClass())));
  } catch (const pf::Exception& e) {
    fields.push_back("getter refused (" + e.name() + ": " + e.reason() + ")");
  }
  return fields;
}

// Formats one field for say() or join(): number("launch", 3) gives "launch=3".
std::string number(const char* name, std::int64_t value) { return std::string(name) + "=" + std::to_string(value); }

// Adds the application's messages to the caller's builder and returns that same builder. Nothing
// is registered until runtimeClass() calls build().
pf::ClassBuilder& lifeCycle(pf::ClassBuilder& b) {
  return b
      .method(app::applicationDidFinishLaunching,
              [](Self* self, pf::Sel, const pf::Id&, const pf::PlistDictionary& options) {
                try {
                  // The SDK needs its delegate before it starts, so this call comes first, and the
                  // shared instance is looked up only after it.
                  facade::initWithDelegate(Lanternway::runtimeClass(), pf::retain(self));
                  if (pf::Id lanternway = sharedLanternway()) facade::startWithLaunchOptions(lanternway, options);
                } catch (const pf::Exception& e) {
                  // This path returns before the launch is counted, so a set-up that raises leaves
                  // the stored count as it was.
                  self->setUpFailed = true;
                  self->say("application:didFinishLaunchingWithOptions:", "SDK set-up failed (" + e.reason() + ")");
                  return false;
                }
                // Set-up can also end without an exception and without an instance. That counts as
                // failed too, but the launch goes on: it is counted, getters() answers "no SDK"
                // and the method returns true.
                self->setUpFailed = !sharedLanternway();
                // The app counts its own launches in its user defaults.
                const pf::Id defaults = pf::msg::NSUserDefaults::standardUserDefaults(pf::UserDefaults::runtimeClass());
                // A key that was never stored reads as 0, so the first launch prints launch=1; a
                // stored 2 gives launch=3.
                const std::int64_t launch =
                    pf::msg::NSUserDefaults::integerForKey(defaults, HostAppDelegate::kLaunchCountKey) + 1;
                pf::msg::NSUserDefaults::setInteger(defaults, launch, HostAppDelegate::kLaunchCountKey);
                // The version is asked of the class, not the instance, so it can be printed even
                // when there is no shared instance.
                std::vector<std::string> fields{number("launch", launch),
                                                "SDK version=" + facade::version(Lanternway::runtimeClass())};
                for (const std::string& field : getters()) fields.push_back(field);
                self->say("application:didFinishLaunchingWithOptions:", join(fields));
                return true;
              })
      .method(app::applicationDidBecomeActive,
              [](Self* self, pf::Sel, const pf::Id&) { self->say("applicationDidBecomeActive:", join(getters())); })
      .method(app::applicationWillResignActive,
              [](Self* self, pf::Sel, const pf::Id&) { self->say("applicationWillResignActive:"); })
      .method(app::applicationDidEnterBackground,
              [](Self* self, pf::Sel, const pf::Id&) { self->say("applicationDidEnterBackground:"); })
      .method(app::applicationWillEnterForeground,
              [](Self* self, pf::Sel, const pf::Id&) { self->say("applicationWillEnterForeground:"); })
      // The app opens no URLs of its own; the SDK takes those on its scheme first.
      .method(app::applicationOpenURLOptions,
              [](Self* self, pf::Sel, const pf::Id&, const pf::URL& url, const pf::PlistDictionary&) {
                // A URL without a scheme prints as an empty text. Returning false reports the URL
                // as not handled.
                self->say("application:openURL:options:", "not the app's URL: " + url.scheme().value_or(""));
                return false;
              });
}

// Declares the SDK's delegate protocol on the class and adds its callbacks. Those for the
// authorization state, the pasteboard policy and the configuration also reply with an "applied"
// message; the others only print.
pf::ClassBuilder& sdkCallbacks(pf::ClassBuilder& b) {
  return b.protocol(LanternwayDelegateProtocol())
      .method(sdkDelegate::lanternwayIsReady,
              [](Self* self, pf::Sel, const pf::Id&) {
                // A count lets a waiter tell a later readiness from an earlier one, which a plain
                // flag could not.
                ++self->readyCallbacks;
                self->say("lanternwayIsReady:", join(getters()));
              })
      .method(sdkDelegate::authStateChanged,
              [](Self* self, pf::Sel, const pf::Id& lanternway, std::int64_t state,
                 const std::optional<std::string>& message) {
                self->say("lanternway:authStateChangedTo:withMessage:",
                          join({number("authState", state), "authMessage=" + message.value_or("nil")}));
                // The reply goes to the object that sent the callback, not to a fresh
                // sharedLanternway() lookup. It follows the printed line, so the change appears in
                // the output ahead of whatever the reply sets off.
                facade::authStateApplied(lanternway, LWPOLICY_APPLIED,
                                         self->identity.name + " locks itself unless authorized");
              })
      .method(sdkDelegate::pasteboardPolicyChanged,
              [](Self* self, pf::Sel, const pf::Id& lanternway, std::int64_t policy) {
                self->say("lanternway:pasteboardPolicyChangedTo:", number("pasteboardPolicy", policy));
                facade::pasteboardPolicyApplied(lanternway, LWPOLICY_APPLIED,
                                                self->identity.name + " follows the pasteboard policy");
              })
      .method(sdkDelegate::configChanged,
              [](Self* self, pf::Sel, const pf::Id& lanternway, const pf::Plist& config) {
                // The configuration printed is the one passed in, not one read through the getter,
                // so this line does not depend on the SDK being ready.
                self->say("lanternway:configChangedTo:", "config=" + render(config));
                facade::configApplied(lanternway, LWPOLICY_APPLIED, self->identity.name + " read its configuration");
              })
      .method(sdkDelegate::managedPolicyChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t policy) {
                self->say("lanternway:managedPolicyChangedTo:", number("managedPolicy", policy));
              })
      .method(sdkDelegate::openInPolicyChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t policy, const std::set<std::string>& whitelist) {
                // The policy and its list arrive together and share one line, such as
                // "openInPolicy=1 | openInWhitelist=a, b"; an empty list shows as "none".
                self->say("lanternway:openInPolicyChangedTo:whitelist:",
                          join({number("openInPolicy", policy), "openInWhitelist=" + names(whitelist)}));
              })
      .method(sdkDelegate::openInAttemptedWhenBlocked,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t policy) {
                self->say("lanternway:openInAttemptedWhenLWOpenInPolicyBlocked:", number("openInPolicy", policy));
              })
      .method(sdkDelegate::printPolicyChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t policy) {
                self->say("lanternway:printPolicyChangedTo:", number("printPolicy", policy));
              })
      .method(sdkDelegate::secureFileIOPolicyChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t policy) {
                self->say("lanternway:secureFileIOPolicyChangedTo:", number("secureFileIOPolicy", policy));
              })
      .method(sdkDelegate::secureServicesAvailabilityChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t availability) {
                self->say("lanternway:secureServicesAvailabilityChangedTo:",
                          number("secureServicesAvailability", availability));
              })
      .method(sdkDelegate::logLevelChanged,
              [](Self* self, pf::Sel, const pf::Id&, std::int64_t level) {
                self->say("lanternway:logLevelChangedTo:", number("logLevel", level));
              })
      .method(sdkDelegate::applicationWillResignActiveForLanternway,
              [](Self* self, pf::Sel, const pf::Id&) {
                self->say("applicationWillResignActiveForLanternway:");
                // The scheme is "lw" put directly before the bundle identifier: com.example.notes
                // gives "lwcom.example.notes".
                handOver(
                    "The SDK hands over to the client app: it opens Fieldhand's check-in URL, and Fieldhand "
                    "answers on this app's own \"lw" +
                    self->identity.bundleIdentifier + "\" scheme.");
              })
      .method(sdkDelegate::applicationDidBecomeActiveFromLanternway, [](Self* self, pf::Sel, const pf::Id&) {
        self->say("applicationDidBecomeActiveFromLanternway:");
        handOver("Back from the client app: its answer carries the keys and the administrator's policies.");
      });
}

}  // namespace

pf::Class* HostAppDelegate::runtimeClass() {
  // The static local is initialised once, on the first call, so the class name is registered a
  // single time and later calls return the same pointer.
  static pf::Class* cls = [] {
    pf::ClassBuilder b("ExampleHostAppDelegate");
    // The lambdas take a HostAppDelegate pointer as self, so instances of the class have to be of
    // that C++ type.
    b.native<HostAppDelegate>();
    lifeCycle(b);
    sdkCallbacks(b);
    return b.build();
  }();
  return cls;
}

// The object is allocated through the runtime so that it can receive messages, then cast to its
// C++ type. If the cast yields null, the caller gets null and has to test for it.
std::shared_ptr<HostAppDelegate> HostAppDelegate::make(AppIdentity identity) {
  auto delegate = pf::objectAs<HostAppDelegate>(pf::msg::NSObject::alloc(runtimeClass()));
  if (delegate) delegate->identity = std::move(identity);
  return delegate;
}

void HostAppDelegate::say(const std::string& what, const std::string& fields) const {
  // The space before the fields is printed only when there are some, so a bare callback leaves no
  // trailing blank: "[host] applicationWillResignActive:".
  std::printf("[%s] %s%s%s\n", identity.tag.c_str(), what.c_str(), fields.empty() ? "" : " ", fields.c_str());
  std::fflush(stdout);
}

}  // namespace example
