#pragma once

// The messages of the engine ("Lanternway_impl") that the layers below it
// send by selector: the configuration classes' acknowledgements and notes
// and the app configuration that the secure-file layer reads. The engine
// implements them; the layers below find the engine and the facade by class
// name at call time, so they never depend on the engine's code.

#include <cstdint>
#include <optional>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace lw::msg::Lanternway_impl {
using OptS = const std::optional<std::string>&;

// The engine singleton, nil before set-up and after stop.
inline constinit const pf::ClassMessage<pf::Id()> sharedInstance{"sharedInstance"};
// The host app's delegate (the facade answers the same message).
inline constinit const pf::Message<pf::Id()> lanternwayDelegate{"lanternwayDelegate"};
// The administrator's app configuration with the SDK's reserved keys; a Null
// plist when none is stored.
inline constinit const pf::Message<pf::Plist()> internalConfig{"internalConfig"};
// Policy getters: raise LWPropertyAccessException before the engine is ready.
inline constinit const pf::Message<std::int64_t()> authState{"authState"};

// --- Acknowledgements (an LWPolicyState and a message; dropped before ready) ---
using Acknowledgement = void(std::int64_t state, OptS message);
inline constinit const pf::Message<Acknowledgement> authStateApplied{"authStateApplied:message:"};
inline constinit const pf::Message<Acknowledgement> configApplied{"configApplied:message:"};
inline constinit const pf::Message<Acknowledgement> openInPolicyApplied{"openInPolicyApplied:message:"};
inline constinit const pf::Message<Acknowledgement> pasteboardPolicyApplied{"pasteboardPolicyApplied:message:"};
inline constinit const pf::Message<Acknowledgement> printPolicyApplied{"printPolicyApplied:message:"};
inline constinit const pf::Message<Acknowledgement> secureFileIOPolicyApplied{"secureFileIOPolicyApplied:message:"};

// --- Notes from the configuration classes ---
// The class (a configuration class, answering the class messages of
// LWConfigurationClass) that the SDK enforces itself: its policy is recorded
// as applied.
inline constinit const pf::Message<void(pf::Class*)> setStateAppliedInternallyForPolicyClass{
    "setStateAppliedInternallyForPolicyClass:"};
inline constinit const pf::Message<void(std::int32_t typeID)> setStateUnsupportedForConfigurationOfType{
    "setStateUnsupportedForConfigurationOfType:"};
// The auth configuration (answers authState); unauthorized or retired locks
// the key master and removes its parked keys.
inline constinit const pf::Message<void(const pf::Id& authConfig)> authConfigChangedTo{"authConfigChangedTo:"};
inline constinit const pf::Message<void(const pf::Id& appConfig)> appConfigChangedTo{"appConfigChangedTo:"};
inline constinit const pf::Message<void(const pf::Id& passcodeConfig)> passcodeConfigChangedTo{
    "passcodeConfigChangedTo:"};
inline constinit const pf::Message<void()> checkOpenInPolicyState{"checkOpenInPolicyState"};
}  // namespace lw::msg::Lanternway_impl

namespace lw {
// The engine and the facade of the running app process, looked up by their
// runtime class names; nil when there is none.
LW_EXPORT pf::Id engineInstance();
LW_EXPORT pf::Id facadeInstance();
// The main bundle's identifier, "" when it has none.
LW_EXPORT std::string mainBundleIdentifier();
}  // namespace lw
