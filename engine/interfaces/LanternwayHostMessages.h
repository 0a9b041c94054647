#pragma once

// The messages of the engine "Lanternway_impl" that the facade answers for
// the host app (Lanternway.h names them as its own): set-up, readiness, the
// policy getters, derived keys, the host-app calls and networking. Apart
// from the engine's other messages (LanternwayImplMessages.h), so that the
// installed headers carry only what a host app sends.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::Lanternway_impl {
using OptS = const std::optional<std::string>&;

// YES: the engine took the URL and the app's own handler must not see it.
inline constinit const pf::Message<bool(const pf::Id& app, const pf::URL&, OptS sourceApplication, const pf::Plist&)>
    applicationOpenURL{"application:openURL:sourceApplication:annotation:"};
// Readiness, read without the lock.
inline constinit const pf::Message<bool()> isReady{"isReady"};
inline constinit const pf::Message<std::int64_t()> openInPolicy{"openInPolicy"};
// Bundle identifiers of the apps open-in may reach under policy 2; empty for nil.
inline constinit const pf::Message<std::set<std::string>()> openInWhitelist{"openInWhitelist"};
inline constinit const pf::Message<std::int64_t()> secureServicesAvailability{"secureServicesAvailability"};
inline constinit const pf::ClassMessage<std::string()> version{"version"};
inline constinit const pf::ClassMessage<bool()> shouldStartLanternway{"shouldStartLanternway"};
inline constinit const pf::Message<void(const pf::PlistDictionary& launchOptions)> startWithLaunchOptions{
    "startWithLaunchOptions:"};
inline constinit const pf::Message<void()> stop{"stop"};
inline constinit const pf::Message<void(const pf::Id&)> setLanternwayDelegate{"setLanternwayDelegate:"};
inline constinit const pf::Message<std::int64_t()> managedPolicy{"managedPolicy"};
inline constinit const pf::Message<std::optional<std::string>()> authMessage{"authMessage"};
inline constinit const pf::Message<pf::Plist()> config{"config"};
inline constinit const pf::Message<std::vector<std::string>()> excludedAppleActivityTypes{"excludedAppleActivityTypes"};
inline constinit const pf::Message<std::int64_t()> pasteboardPolicy{"pasteboardPolicy"};
inline constinit const pf::Message<std::int64_t()> printPolicy{"printPolicy"};
inline constinit const pf::Message<std::int64_t()> secureFileIOPolicy{"secureFileIOPolicy"};
inline constinit const pf::Message<pf::Id(OptS identifier, pf::ErrorOut)> derivedAppKeyWithIdentifier{
    "derivedAppKeyWithIdentifier:error:"};
inline constinit const pf::Message<pf::Id(OptS identifier, pf::ErrorOut)> derivedSharedKeyWithIdentifier{
    "derivedSharedKeyWithIdentifier:error:"};
inline constinit const pf::Message<void(const pf::Id&)> setNetworkingDelegate{"setNetworkingDelegate:"};
inline constinit const pf::Message<void()> retire{"retire"};
inline constinit const pf::Message<void(OptS)> displayMessage{"displayMessage:"};
inline constinit const pf::Message<void()> enableAppExtensionSupport{"enableAppExtensionSupport"};
// The tunnelling configuration object (type 104) for the help-desk app;
// raises before ready.
inline constinit const pf::Message<pf::Id()> lwTunnelingConfigForDeskrelay{"lwTunnelingConfigForDeskrelay"};
// A run id, 0 when no run was made. The handler gets each result (nil at
// the end) and the run id.
using DiagnosticsResultHandler = std::function<void(const pf::Id& result, std::int64_t runID)>;
inline constinit const pf::Message<std::int64_t(const pf::URL&, const DiagnosticsResultHandler&)>
    diagnoseTunnelingForURL{"diagnoseTunnelingForURL:resultHandler:"};
}  // namespace lw::msg::Lanternway_impl
