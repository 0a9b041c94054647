/*
 * Declares the messages the wrapper library sends to the facade and defines the template behind
 * its formatted log lines. Many of the names are using-declarations of the engine's own message
 * objects, so facade and engine answer the same selector; the rest, the setup and logging forms
 * among them, have handlers of their own in Lanternway.cpp.
 */
#pragma once

// The facade "Lanternway" with the category Lanternway(WrapperPrivate), the
// wrapper library's calls, for the SDK's own libraries (LanternwayFacade.h is
// what a host app sees).

#include <optional>
#include <string>

#include "engine/facade/LanternwayFacade.h"
#include "engine/interfaces/LanternwayImplMessages.h"

// Lanternway(WrapperPrivate): the wrapper library's calls.
namespace lw::msg::LanternwayWrapperPrivate {
using OptS = const std::optional<std::string>&;
// The handler does not read the swizzled methods. As in the other forms that take a version, a
// version that is present also turns the passcode argument of the setup on.
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version, const pf::Id& swizzledMethods)>
    initPrivateWithDelegateVersionSwizzledMethods{"initPrivateWithDelegate:version:swizzledMethods:"};
// Differs from the form without proxying only in passing true for watch to the setup.
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version)> initPrivateWithProxyingAndDelegate{
    "initPrivateWithProxyingAndDelegate:version:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, OptS version)> initPrivateWithDelegateVersion{
    "initPrivateWithDelegate:version:"};
inline constinit const pf::ClassMessage<void(const pf::Id&, bool)> initPrivateWithDelegateUsePasscodeExtension{
    "initPrivateWithDelegate:usePasscodeExtension:"};
using lw::msg::Lanternway_impl::isAppScheme;
inline constinit const pf::ClassMessage<void(std::int64_t, const std::string&)> wrapperLogAtLevelMessage{
    "wrapperLogAtLevel:message:"};
inline constinit const pf::ClassMessage<lw::msg::Lanternway::LogFormat> wrapperLogAtLevelFormat{
    "wrapperLogAtLevel:format:"};
inline constinit const pf::ClassMessage<lw::msg::Lanternway::LogFormat> wrapperLogAtLevelFormatArgs{
    "wrapperLogAtLevel:format:args:"};
using lw::msg::Lanternway_impl::lwPasteboardTypePrefixes;
// While YES the SDK's logger appends nothing to its log file.
inline constinit const pf::ClassMessage<void(bool)> setLoggingToFileSuspended{"setLoggingToFileSuspended:"};
using lw::msg::Lanternway_impl::sendEvent;
using lw::msg::Lanternway_impl::isReadyToTerminate;
using lw::msg::Lanternway_impl::willExit;
using lw::msg::Lanternway_impl::cleanupAfterLateInit;
using lw::msg::Lanternway_impl::clearCookies;
using lw::msg::Lanternway_impl::isChromiumStackEnabled;
using lw::msg::Lanternway_impl::isCheckInRequested;
using lw::msg::Lanternway_impl::URLIsAllowed;
using lw::msg::Lanternway_impl::setPrivateReport;
using lw::msg::Lanternway_impl::getAppInfo;
using lw::msg::Lanternway_impl::postPasscodeExtensionResult;
using lw::msg::Lanternway_impl::isAuthenticationRequired;
using lw::msg::Lanternway_impl::proxyForPasteboard;
// Switches the external HTTP stack on.
inline constinit const pf::Message<void()> enableChromiumHTTPStack{"enableChromiumHTTPStack"};
}  // namespace lw::msg::LanternwayWrapperPrivate

// Kept in the header because callers instantiate it with their own argument types, and placed
// after the namespace because the message it names must already be declared. It sends
// wrapperLogAtLevelFormat, so a C++ call and a message by selector end in the same handler.
template <typename... Args>
void Lanternway::wrapperLogAtLevel(int level, pf::FormatString format, const Args&... args) {
  lw::detail::sendLogFormat(lw::msg::LanternwayWrapperPrivate::wrapperLogAtLevelFormat, level, format, args...);
}
