/*
 * Declares the callbacks as typed message constants: the template argument fixes the argument and
 * result types, the string is the selector that is sent. The protocol functions gather the same
 * constants into protocols, so a changed selector or signature reaches both sides. Being inline
 * and constinit, a constant is one object for all files that include it and is ready before any
 * dynamic initialization, so load code can use it. The number of colons in a selector equals the
 * number of arguments.
 */
#pragma once

// The protocols through which the SDK talks back to the host app:
// LanternwayDelegate (every method is sent on the main queue, with the
// facade as first argument, and only when the delegate implements it: the
// SDK asks respondsToSelector: before each send, the required ones too),
// LanternwayDelegatePrivate (the wrapper's passcode-extension queries, asked
// synchronously) and LanternwayNetworkingDelegate (upload progress).

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"

LW_EXPORT pf::Protocol* LanternwayDelegateProtocol();
LW_EXPORT pf::Protocol* LanternwayDelegatePrivateProtocol();
LW_EXPORT pf::Protocol* LanternwayNetworkingDelegateProtocol();

namespace lw::msg::LanternwayDelegate {
using Facade = const pf::Id&;
using Value = std::int64_t;
// Required.
inline constinit const pf::Message<void(Facade)> lanternwayIsReady{"lanternwayIsReady:"};
// Value is the underlying type of the enums in LWPolicyValues.h, so LWAUTHSTATE_AUTHORIZED
// converts to 1 without a cast. The text is optional, so a receiver has to allow for nullopt.
inline constinit const pf::Message<void(Facade, Value, const std::optional<std::string>&)> authStateChanged{
    "lanternway:authStateChangedTo:withMessage:"};
// Optional.
inline constinit const pf::Message<void(Facade, Value)> managedPolicyChanged{"lanternway:managedPolicyChangedTo:"};
inline constinit const pf::Message<void(Facade, const pf::Plist&)> configChanged{"lanternway:configChangedTo:"};
// The list travels as a std::set, so it holds no duplicates and is walked in sorted order, not in
// the order its entries were added.
inline constinit const pf::Message<void(Facade, Value, const std::set<std::string>&)> openInPolicyChanged{
    "lanternway:openInPolicyChangedTo:whitelist:"};
// Carries no list, unlike the open-in change, although LWPasteboardPolicy has a whitelist value
// (2) as well.
inline constinit const pf::Message<void(Facade, Value)> pasteboardPolicyChanged{
    "lanternway:pasteboardPolicyChangedTo:"};
inline constinit const pf::Message<void(Facade, Value)> printPolicyChanged{"lanternway:printPolicyChangedTo:"};
inline constinit const pf::Message<void(Facade, Value)> secureFileIOPolicyChanged{
    "lanternway:secureFileIOPolicyChangedTo:"};
inline constinit const pf::Message<void(Facade, Value)> logLevelChanged{"lanternway:logLevelChangedTo:"};
inline constinit const pf::Message<void(Facade, Value)> secureServicesAvailabilityChanged{
    "lanternway:secureServicesAvailabilityChangedTo:"};
inline constinit const pf::Message<void(Facade, Value)> copyAttemptedWhenUnauthorized{
    "lanternway:copyAttemptedWhenUnauthorized:"};
inline constinit const pf::Message<void(Facade, const pf::URL&)> openURLAttemptedWhenUnauthorized{
    "lanternway:openURLAttemptedWhenUnauthorizedForURL:"};
inline constinit const pf::Message<void(Facade, Value)> openInAttemptedWhenBlocked{
    "lanternway:openInAttemptedWhenLWOpenInPolicyBlocked:"};
inline constinit const pf::Message<void(Facade)> dragAndDropToNonLanternwayApp{
    "lanternwayAttemptedDragAndDropToNonLanternwayApp:"};
inline constinit const pf::Message<void(Facade)> applicationWillResignActiveForLanternway{
    "applicationWillResignActiveForLanternway:"};
inline constinit const pf::Message<void(Facade)> applicationDidBecomeActiveFromLanternway{
    "applicationDidBecomeActiveFromLanternway:"};
}  // namespace lw::msg::LanternwayDelegate

namespace lw::msg::LanternwayDelegatePrivate {
// Returns nothing, so the sender can't learn from this call how the authentication went. The
// private messages take no facade argument.
inline constinit const pf::Message<void()> authenticateUser{"authenticateUser"};
inline constinit const pf::Message<bool()> canAppDisplayPasscodeExtension{"canAppDisplayPasscodeExtension"};
inline constinit const pf::Message<bool()> isPasscodeExtensionActive{"isPasscodeExtensionActive"};
}  // namespace lw::msg::LanternwayDelegatePrivate

namespace lw::msg::LanternwayNetworkingDelegate {
// The three counts share one type, so the compiler won't notice two of them swapped; pass them in
// the selector's order: written, total written, total expected.
inline constinit const pf::Message<void(const pf::Id& request, std::int64_t, std::int64_t, std::int64_t)>
    uploadProgress{
        "uploadProgressForConnectionWithURLRequest:bytesWritten:totalBytesWritten:totalBytesExpectedToWrite:"};
}  // namespace lw::msg::LanternwayNetworkingDelegate
