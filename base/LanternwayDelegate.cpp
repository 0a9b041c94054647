/*
 * Builds the three protocols out of the message constants in the header, so a selector is spelled
 * once for the protocol and for whoever sends it. Each function keeps its protocol in a local
 * static: the first call builds it, even with several threads calling at once, and later calls
 * return the same pointer. The load code at the end makes those first calls.
 */
#include "base/LanternwayDelegate.h"

#include "platform/runtime/LoadCode.h"

namespace sdkDelegate = lw::msg::LanternwayDelegate;
namespace sdkDelegatePrivate = lw::msg::LanternwayDelegatePrivate;

// The flag after each message tells whether an adopter must implement it: true for the two listed
// as required in the header, false for the optional ones. A message added there needs its line
// here too.
pf::Protocol* LanternwayDelegateProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("LanternwayDelegate")
                                      .adopt("NSObject")
                                      .method(sdkDelegate::lanternwayIsReady, true)
                                      .method(sdkDelegate::authStateChanged, true)
                                      .method(sdkDelegate::managedPolicyChanged, false)
                                      .method(sdkDelegate::configChanged, false)
                                      .method(sdkDelegate::openInPolicyChanged, false)
                                      .method(sdkDelegate::pasteboardPolicyChanged, false)
                                      .method(sdkDelegate::printPolicyChanged, false)
                                      .method(sdkDelegate::secureFileIOPolicyChanged, false)
                                      .method(sdkDelegate::logLevelChanged, false)
                                      .method(sdkDelegate::secureServicesAvailabilityChanged, false)
                                      .method(sdkDelegate::copyAttemptedWhenUnauthorized, false)
                                      .method(sdkDelegate::openURLAttemptedWhenUnauthorized, false)
                                      .method(sdkDelegate::openInAttemptedWhenBlocked, false)
                                      .method(sdkDelegate::dragAndDropToNonLanternwayApp, false)
                                      .method(sdkDelegate::applicationWillResignActiveForLanternway, false)
                                      .method(sdkDelegate::applicationDidBecomeActiveFromLanternway, false)
                                      .build();
  return protocol;
}

pf::Protocol* LanternwayDelegatePrivateProtocol() {
  static pf::Protocol* protocol = [] {
    // The builder below adopts LanternwayDelegate by name, not by pointer, so the base protocol is
    // built first, even when nobody has asked for it yet.
    LanternwayDelegateProtocol();
    return pf::ProtocolBuilder("LanternwayDelegatePrivate")
        .adopt("LanternwayDelegate")
        .method(sdkDelegatePrivate::authenticateUser, true)
        .method(sdkDelegatePrivate::canAppDisplayPasscodeExtension, true)
        .method(sdkDelegatePrivate::isPasscodeExtensionActive, true)
        .build();
  }();
  return protocol;
}

pf::Protocol* LanternwayNetworkingDelegateProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("LanternwayNetworkingDelegate")
                                      .adopt("NSObject")
                                      .method(lw::msg::LanternwayNetworkingDelegate::uploadProgress, false)
                                      .build();
  return protocol;
}

// Host apps adopt the protocols by name from their own load code on.
PF_LOAD_CODE(LanternwayDelegateProtocols) {
  // This also builds LanternwayDelegate on the way, which is why that protocol has no call of its
  // own here.
  LanternwayDelegatePrivateProtocol();
  LanternwayNetworkingDelegateProtocol();
}
