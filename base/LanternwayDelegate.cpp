#include "base/LanternwayDelegate.h"

#include "platform/runtime/LoadCode.h"

namespace d = lw::msg::LanternwayDelegate;
namespace p = lw::msg::LanternwayDelegatePrivate;

pf::Protocol* LanternwayDelegateProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("LanternwayDelegate")
                                      .adopt("NSObject")
                                      .method(d::lanternwayIsReady, true)
                                      .method(d::authStateChanged, true)
                                      .method(d::managedPolicyChanged, false)
                                      .method(d::configChanged, false)
                                      .method(d::openInPolicyChanged, false)
                                      .method(d::pasteboardPolicyChanged, false)
                                      .method(d::printPolicyChanged, false)
                                      .method(d::secureFileIOPolicyChanged, false)
                                      .method(d::logLevelChanged, false)
                                      .method(d::secureServicesAvailabilityChanged, false)
                                      .method(d::copyAttemptedWhenUnauthorized, false)
                                      .method(d::openURLAttemptedWhenUnauthorized, false)
                                      .method(d::openInAttemptedWhenBlocked, false)
                                      .method(d::dragAndDropToNonLanternwayApp, false)
                                      .method(d::applicationWillResignActiveForLanternway, false)
                                      .method(d::applicationDidBecomeActiveFromLanternway, false)
                                      .build();
  return protocol;
}

pf::Protocol* LanternwayDelegatePrivateProtocol() {
  static pf::Protocol* protocol = [] {
    LanternwayDelegateProtocol();
    return pf::ProtocolBuilder("LanternwayDelegatePrivate")
        .adopt("LanternwayDelegate")
        .method(p::authenticateUser, true)
        .method(p::canAppDisplayPasscodeExtension, true)
        .method(p::isPasscodeExtensionActive, true)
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
  LanternwayDelegatePrivateProtocol();
  LanternwayNetworkingDelegateProtocol();
}
