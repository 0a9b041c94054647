/*
 * Builds the listener's runtime protocol, NSObject plus the two notices, on the first call; the
 * static keeps it, so later calls answer the same pointer.
 */
#include "keys/keymaster/LWKeymasterDelegate.h"

pf::Protocol* LWKeymasterDelegateProtocol() {
  namespace listener = lw::msg::LWKeymasterDelegate;
  static pf::Protocol* protocol = pf::ProtocolBuilder("LWKeymasterDelegate")
                                      .adopt("NSObject")
                                      .method(listener::lwkeymasterIsLockedChangedTo, false)
                                      .method(listener::firstUnlocked, false)
                                      .build();
  return protocol;
}
