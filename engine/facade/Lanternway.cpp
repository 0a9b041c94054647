/*
 * Builds the runtime class behind the facade and keeps the one facade object of the process. The
 * setup forms end in setupPrivateWithDelegate, which sets up the engine, Lanternway_impl, and then
 * stores a facade in the slot that shared() and sharedInstance read; stop halts the engine and
 * empties the slot. Most instance methods look the engine up at each call and pass the message on,
 * while class methods such as version go to the engine's class or the logger and bypass the slot.
 */
#include "engine/facade/Lanternway.h"

#include <cstring>

#include "base/LWLogHooks.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/core/detail/LWProcessSlot.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

extern "C" const char* const LWPropertyAccessException = "LWPropertyAccessException";

namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
namespace impl = lw::msg::Lanternway_impl;
using OptS = facade::OptS;

namespace {

// Allocated once and never deleted, so no destructor runs on the slot at process exit and late
// callers of shared() still find it intact.
LWProcessSlot<Lanternway>& facadeSlot() {
  static auto* s = new LWProcessSlot<Lanternway>;
  return *s;
}

void setFacade(std::shared_ptr<Lanternway> facade) { facadeSlot().set(std::move(facade)); }

pf::Id engine() { return Lanternway_impl::shared(); }

// An instance method of the facade that answers the engine's answer to the
// same message (R{} without an engine).
template <class R, class... A>
void forward(pf::ClassBuilder& builder, const pf::Message<R(A...)>& message) {
  // The lambda keeps a reference to the message, so only objects that outlive the class may be
  // passed, as the namespace-scope constants below do; a local one would dangle. decay_t turns a
  // reference return type into a value.
  builder.method(message,
                 [&message](Lanternway*, pf::Sel, A... args) -> std::decay_t<R> { return message(engine(), args...); });
}

// Sent to Lanternway's own class, not to the receiver of the init form, so the guard against a
// second setup and the creation of the facade sit in one handler.
void setUp(const pf::Id& delegate, bool watch, OptS version, bool passcode) {
  facade::setupPrivateWithDelegate(Lanternway::runtimeClass(), delegate, watch, version, passcode);
}

// Turns the object-returning derivation into the buffer form. Success is the empty optional, so a
// result that holds a value means failure; the buffer is written only on success.
std::optional<pf::Error> copyDerivedKey(const pf::Message<pf::Id(OptS, pf::ErrorOut)>& derive,
                                        LWDerivedKeyBuffer* buffer, OptS identifier) {
  std::optional<pf::Error> error;
  pf::Id key = derive(Lanternway::shared(), identifier, &error);
  auto* data = pf::objectAs<pf::Data>(key.get());
  if (!data) return error ? error : pf::Error(LWErrorDomain, LWErrorKeysUnavailable);
  // The lengths must match exactly because memcpy takes its count from the buffer: a shorter key
  // would be read past its end, a longer one cut off. With a 32-byte buffer, keys of 31 and of 33
  // bytes would both be refused, leaving it untouched.
  if (!buffer || data->length() != buffer->size()) return pf::Error(LWErrorDomain, LWErrorKeysUnavailable);
  std::memcpy(buffer->data(), data->bytes().data(), buffer->size());
  return std::nullopt;
}

// The format forms of the host app's and the wrapper's lines.
const auto hostAppLine = [](pf::Class*, pf::Sel, std::int64_t level, pf::FormatString format,
                            std::span<const pf::FormatArg> args) {
  LWLog::logAtLevelArgs(static_cast<int>(level), format, args);
};
const auto wrapperLine = [](pf::Class*, pf::Sel, std::int64_t level, pf::FormatString format,
                            std::span<const pf::FormatArg> args) {
  LWLog::wrapperLogAtLevelArgs(static_cast<int>(level), format, args);
};

}  // namespace

std::shared_ptr<Lanternway> Lanternway::shared() { return facadeSlot().get(); }

pf::Class* Lanternway::runtimeClass() {
  // Initialised once, under the language's guard for local statics. The handlers are only
  // registered in here and run later; a step that called runtimeClass() itself while building
  // would re-enter the initialisation, which is undefined behaviour.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("Lanternway");
    builder.native<Lanternway>();

    // --- Class methods ---
    builder
        .method(facade::initWithDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate) {
                  if (!delegate) {
                    LWLog::lwLogAtLevel(LWLogLevelError, "+initWithDelegate: lanternwayDelegate must not be nil.");
                    return;
                  }
                  setUp(delegate, true, std::nullopt, false);
                })
        .method(facade::setupPrivateWithDelegate,
                [](pf::Class* cls, pf::Sel, const pf::Id& delegate, bool watch, OptS version, bool passcode) {
                  // A filled slot is what marks setup as done, so a repeated call leaves the
                  // existing engine and facade as they are.
                  if (shared()) {
                    LWLog::lwLogAtLevel(LWLogLevelError,
                                        "+initWithDelegate: has already been called. +initWithDelegate: should only "
                                        "be called once per app launch.");
                    return;
                  }
                  // The engine comes first, so nobody can fetch the new facade before
                  // setupWithDelegate has returned; for the same reason, code called back during
                  // that step still gets nil from sharedInstance.
                  impl::setupWithDelegate(Lanternway_impl::runtimeClass(), delegate, watch, version, passcode);
                  // Made with alloc alone, since init on this class logs an error and returns nil.
                  setFacade(pf::objectAs<Lanternway>(pf::msg::NSObject::alloc(cls)));
                })
        .method(facade::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return shared(); })
        .method(facade::version, [](pf::Class*, pf::Sel) { return impl::version(Lanternway_impl::runtimeClass()); })
        .method(facade::shouldStartLanternway,
                [](pf::Class*, pf::Sel) { return impl::shouldStartLanternway(Lanternway_impl::runtimeClass()); })
        .method(facade::logLevel, [](pf::Class*, pf::Sel) -> std::int64_t { return LWLog::logLevel(); })
        .method(facade::logAtLevelMessage,
                [](pf::Class*, pf::Sel, std::int64_t level, const std::string& message) {
                  LWLog::logAtLevelMessage(static_cast<int>(level), message);
                })
        .method(wrapperPrivate::initPrivateWithDelegateVersionSwizzledMethods,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version, const pf::Id&) {
                  // A given version also switches the passcode argument on: "1.0" passes true, no
                  // version passes false, and a text that is present but empty still counts as
                  // given. The two versioned forms below follow the same rule. The last argument
                  // is not read.
                  setUp(delegate, false, version, version.has_value());
                })
        .method(wrapperPrivate::initPrivateWithProxyingAndDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version) {
                  setUp(delegate, true, version, version.has_value());
                })
        .method(wrapperPrivate::initPrivateWithDelegateVersion,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version) {
                  setUp(delegate, false, version, version.has_value());
                })
        .method(wrapperPrivate::initPrivateWithDelegateUsePasscodeExtension,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, bool passcode) {
                  setUp(delegate, true, std::nullopt, passcode);
                })
        .method(wrapperPrivate::isAppScheme,
                [](pf::Class*, pf::Sel, const pf::URL& url) {
                  return impl::isAppScheme(Lanternway_impl::runtimeClass(), url);
                })
        .method(wrapperPrivate::wrapperLogAtLevelMessage,
                [](pf::Class*, pf::Sel, std::int64_t level, const std::string& message) {
                  LWLog::wrapperLogAtLevelMessage(static_cast<int>(level), message);
                })
        .method(facade::logAtLevelFormat, hostAppLine)
        .method(facade::logAtLevelFormatArgs, hostAppLine)
        .method(wrapperPrivate::wrapperLogAtLevelFormat, wrapperLine)
        .method(wrapperPrivate::wrapperLogAtLevelFormatArgs, wrapperLine)
        .method(wrapperPrivate::lwPasteboardTypePrefixes,
                [](pf::Class*, pf::Sel) { return impl::lwPasteboardTypePrefixes(Lanternway_impl::runtimeClass()); })
        .method(wrapperPrivate::setLoggingToFileSuspended,
                [](pf::Class*, pf::Sel, bool suspended) { LWLogHooks::setLoggingToFileSuspended(suspended); });

    // --- Instance methods ---
    builder.method(pf::msg::NSObject::init, [](Lanternway*, pf::Sel) -> pf::Id {
      LWLog::lwLogAtLevel(LWLogLevelError,
                          "Lanternway cannot be instantiated directly. Instead, call +initWithDelegate: and then "
                          "+sharedInstance.");
      return nullptr;
    });
    // Each message passed to forward is used twice, as the selector the facade answers and as the
    // one sent to the engine, so the engine has to implement the same selector with the same
    // signature.
    forward(builder, facade::isReady);
    forward(builder, facade::managedPolicy);
    forward(builder, facade::authState);
    forward(builder, facade::authMessage);
    forward(builder, facade::config);
    forward(builder, facade::openInPolicy);
    forward(builder, facade::openInWhitelist);
    forward(builder, facade::excludedAppleActivityTypes);
    forward(builder, facade::pasteboardPolicy);
    forward(builder, facade::printPolicy);
    forward(builder, facade::secureFileIOPolicy);
    forward(builder, facade::secureServicesAvailability);
    forward(builder, facade::lanternwayDelegate);
    forward(builder, facade::setLanternwayDelegate);
    forward(builder, facade::startWithLaunchOptions);
    forward(builder, facade::authStateApplied);
    forward(builder, facade::configApplied);
    forward(builder, facade::openInPolicyApplied);
    forward(builder, facade::pasteboardPolicyApplied);
    forward(builder, facade::printPolicyApplied);
    forward(builder, facade::secureFileIOPolicyApplied);
    forward(builder, facade::derivedAppKeyWithIdentifier);
    forward(builder, facade::derivedSharedKeyWithIdentifier);
    forward(builder, facade::applicationOpenURL);
    forward(builder, wrapperPrivate::sendEvent);
    forward(builder, wrapperPrivate::isReadyToTerminate);
    forward(builder, wrapperPrivate::willExit);
    forward(builder, wrapperPrivate::cleanupAfterLateInit);
    forward(builder, lw::msg::LanternwayNetworking::setNetworkingDelegate);
    forward(builder, facade::retire);
    forward(builder, facade::displayMessage);
    forward(builder, facade::enableAppExtensionSupport);
    forward(builder, wrapperPrivate::clearCookies);
    forward(builder, wrapperPrivate::isChromiumStackEnabled);
    forward(builder, wrapperPrivate::isCheckInRequested);
    forward(builder, wrapperPrivate::URLIsAllowed);
    forward(builder, wrapperPrivate::setPrivateReport);
    forward(builder, wrapperPrivate::getAppInfo);
    forward(builder, wrapperPrivate::postPasscodeExtensionResult);
    forward(builder, wrapperPrivate::isAuthenticationRequired);
    forward(builder, wrapperPrivate::proxyForPasteboard);
    forward(builder, facade::lwTunnelingConfigForDeskrelay);
    forward(builder, lw::msg::LanternwayNetworking::diagnoseTunnelingForURL);
    // These two cannot use forward because the engine's message differs: one has another name, the
    // other takes an extra flag, fixed to true here.
    builder
        .method(facade::allowLocalCachingForTunneledRequests,
                [](Lanternway*, pf::Sel, bool allow) { impl::useCachingForSecureURLRequests(engine(), allow); })
        .method(wrapperPrivate::enableChromiumHTTPStack,
                [](Lanternway*, pf::Sel) { impl::enableChromiumHTTPStack(engine(), true); });
    builder
        .method(facade::stop,
                [](Lanternway*, pf::Sel) {
                  // The engine is stopped while the facade is still in the slot, so code that runs
                  // during the stop can still reach it through sharedInstance.
                  impl::stop(engine());
                  // The slot may hold the last reference to the receiver, so nothing after this
                  // line may use it.
                  setFacade(nullptr);
                })
        .method(facade::derivedAppKey,
                [](Lanternway*, pf::Sel, LWDerivedKeyBuffer* buffer, OptS identifier) {
                  return copyDerivedKey(facade::derivedAppKeyWithIdentifier, buffer, identifier);
                })
        .method(facade::derivedSharedKey, [](Lanternway*, pf::Sel, LWDerivedKeyBuffer* buffer, OptS identifier) {
          return copyDerivedKey(facade::derivedSharedKeyWithIdentifier, buffer, identifier);
        });
    return builder.build();
  }();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("Lanternway", &Lanternway::runtimeClass);
