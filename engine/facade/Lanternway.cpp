#include "engine/facade/Lanternway.h"

#include <cstring>

#include "base/LWLogHooks.h"
#include "engine/core/Lanternway_impl.h"
#include "engine/core/detail/LWProcessSlot.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

extern "C" const char* const LWPropertyAccessException = "LWPropertyAccessException";

namespace f = lw::msg::Lanternway;
namespace w = lw::msg::LanternwayWrapperPrivate;
namespace impl = lw::msg::Lanternway_impl;
using OptS = f::OptS;

namespace {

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
  builder.method(message,
                 [&message](Lanternway*, pf::Sel, A... args) -> std::decay_t<R> { return message(engine(), args...); });
}

void setUp(const pf::Id& delegate, bool watch, OptS version, bool passcode) {
  f::setupPrivateWithDelegate(Lanternway::runtimeClass(), delegate, watch, version, passcode);
}

std::optional<pf::Error> copyDerivedKey(const pf::Message<pf::Id(OptS, pf::ErrorOut)>& derive,
                                        LWDerivedKeyBuffer* buffer, OptS identifier) {
  std::optional<pf::Error> error;
  pf::Id key = derive(Lanternway::shared(), identifier, &error);
  auto* data = pf::objectAs<pf::Data>(key.get());
  if (!data) return error ? error : pf::Error(LWErrorDomain, LWErrorKeysUnavailable);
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
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("Lanternway");
    builder.native<Lanternway>();

    // --- Class methods ---
    builder
        .method(f::initWithDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate) {
                  if (!delegate) {
                    LWLog::lwLogAtLevel(LWLogLevelError, "+initWithDelegate: lanternwayDelegate must not be nil.");
                    return;
                  }
                  setUp(delegate, true, std::nullopt, false);
                })
        .method(f::setupPrivateWithDelegate,
                [](pf::Class* cls, pf::Sel, const pf::Id& delegate, bool watch, OptS version, bool passcode) {
                  if (shared()) {
                    LWLog::lwLogAtLevel(LWLogLevelError,
                                        "+initWithDelegate: has already been called. +initWithDelegate: should only "
                                        "be called once per app launch.");
                    return;
                  }
                  impl::setupWithDelegate(Lanternway_impl::runtimeClass(), delegate, watch, version, passcode);
                  setFacade(pf::objectAs<Lanternway>(pf::msg::NSObject::alloc(cls)));
                })
        .method(f::sharedInstance, [](pf::Class*, pf::Sel) -> pf::Id { return shared(); })
        .method(f::version, [](pf::Class*, pf::Sel) { return impl::version(Lanternway_impl::runtimeClass()); })
        .method(f::shouldStartLanternway,
                [](pf::Class*, pf::Sel) { return impl::shouldStartLanternway(Lanternway_impl::runtimeClass()); })
        .method(f::logLevel, [](pf::Class*, pf::Sel) -> std::int64_t { return LWLog::logLevel(); })
        .method(f::logAtLevelMessage,
                [](pf::Class*, pf::Sel, std::int64_t level, const std::string& message) {
                  LWLog::logAtLevelMessage(static_cast<int>(level), message);
                })
        .method(w::initPrivateWithDelegateVersionSwizzledMethods,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version, const pf::Id&) {
                  setUp(delegate, false, version, version.has_value());
                })
        .method(w::initPrivateWithProxyingAndDelegate,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version) {
                  setUp(delegate, true, version, version.has_value());
                })
        .method(w::initPrivateWithDelegateVersion,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, OptS version) {
                  setUp(delegate, false, version, version.has_value());
                })
        .method(w::initPrivateWithDelegateUsePasscodeExtension,
                [](pf::Class*, pf::Sel, const pf::Id& delegate, bool passcode) {
                  setUp(delegate, true, std::nullopt, passcode);
                })
        .method(w::isAppScheme,
                [](pf::Class*, pf::Sel, const pf::URL& url) {
                  return impl::isAppScheme(Lanternway_impl::runtimeClass(), url);
                })
        .method(w::wrapperLogAtLevelMessage,
                [](pf::Class*, pf::Sel, std::int64_t level, const std::string& message) {
                  LWLog::wrapperLogAtLevelMessage(static_cast<int>(level), message);
                })
        .method(f::logAtLevelFormat, hostAppLine)
        .method(f::logAtLevelFormatArgs, hostAppLine)
        .method(w::wrapperLogAtLevelFormat, wrapperLine)
        .method(w::wrapperLogAtLevelFormatArgs, wrapperLine)
        .method(w::lwPasteboardTypePrefixes,
                [](pf::Class*, pf::Sel) { return impl::lwPasteboardTypePrefixes(Lanternway_impl::runtimeClass()); })
        .method(w::setLoggingToFileSuspended,
                [](pf::Class*, pf::Sel, bool suspended) { LWLogHooks::setLoggingToFileSuspended(suspended); });

    // --- Instance methods ---
    builder.method(pf::msg::NSObject::init, [](Lanternway*, pf::Sel) -> pf::Id {
      LWLog::lwLogAtLevel(LWLogLevelError,
                          "Lanternway cannot be instantiated directly. Instead, call +initWithDelegate: and then "
                          "+sharedInstance.");
      return nullptr;
    });
    forward(builder, f::isReady);
    forward(builder, f::managedPolicy);
    forward(builder, f::authState);
    forward(builder, f::authMessage);
    forward(builder, f::config);
    forward(builder, f::openInPolicy);
    forward(builder, f::openInWhitelist);
    forward(builder, f::excludedAppleActivityTypes);
    forward(builder, f::pasteboardPolicy);
    forward(builder, f::printPolicy);
    forward(builder, f::secureFileIOPolicy);
    forward(builder, f::secureServicesAvailability);
    forward(builder, f::lanternwayDelegate);
    forward(builder, f::setLanternwayDelegate);
    forward(builder, f::startWithLaunchOptions);
    forward(builder, f::authStateApplied);
    forward(builder, f::configApplied);
    forward(builder, f::openInPolicyApplied);
    forward(builder, f::pasteboardPolicyApplied);
    forward(builder, f::printPolicyApplied);
    forward(builder, f::secureFileIOPolicyApplied);
    forward(builder, f::derivedAppKeyWithIdentifier);
    forward(builder, f::derivedSharedKeyWithIdentifier);
    forward(builder, f::applicationOpenURL);
    forward(builder, w::sendEvent);
    forward(builder, w::isReadyToTerminate);
    forward(builder, w::willExit);
    forward(builder, w::cleanupAfterLateInit);
    forward(builder, lw::msg::LanternwayNetworking::setNetworkingDelegate);
    forward(builder, f::retire);
    forward(builder, f::displayMessage);
    forward(builder, f::enableAppExtensionSupport);
    forward(builder, w::clearCookies);
    forward(builder, w::isChromiumStackEnabled);
    forward(builder, w::isCheckInRequested);
    forward(builder, w::URLIsAllowed);
    forward(builder, w::setPrivateReport);
    forward(builder, w::getAppInfo);
    forward(builder, w::postPasscodeExtensionResult);
    forward(builder, w::isAuthenticationRequired);
    forward(builder, w::proxyForPasteboard);
    forward(builder, f::lwTunnelingConfigForDeskrelay);
    forward(builder, lw::msg::LanternwayNetworking::diagnoseTunnelingForURL);
    builder
        .method(f::allowLocalCachingForTunneledRequests,
                [](Lanternway*, pf::Sel, bool allow) { impl::useCachingForSecureURLRequests(engine(), allow); })
        .method(w::enableChromiumHTTPStack,
                [](Lanternway*, pf::Sel) { impl::enableChromiumHTTPStack(engine(), true); });
    builder
        .method(f::stop,
                [](Lanternway*, pf::Sel) {
                  impl::stop(engine());
                  setFacade(nullptr);
                })
        .method(f::derivedAppKey,
                [](Lanternway*, pf::Sel, LWDerivedKeyBuffer* buffer, OptS identifier) {
                  return copyDerivedKey(f::derivedAppKeyWithIdentifier, buffer, identifier);
                })
        .method(f::derivedSharedKey, [](Lanternway*, pf::Sel, LWDerivedKeyBuffer* buffer, OptS identifier) {
          return copyDerivedKey(f::derivedSharedKeyWithIdentifier, buffer, identifier);
        });
    return builder.build();
  }();
  return cls;
}

// Found by name from the moment the library is loaded.
PF_REGISTER_CLASS("Lanternway", &Lanternway::runtimeClass);
