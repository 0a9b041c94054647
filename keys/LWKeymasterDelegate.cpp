/*
 * Builds the listener protocol once, on the first call, and hands the same pointer to every later
 * caller; the function-local static makes that first build thread-safe.
 */
#include "keys/LWKeymasterDelegate.h"

pf::Protocol* LWKeymasterDelegateProtocol() {
  static pf::Protocol* protocol = pf::ProtocolBuilder("LWKeymasterDelegate")
                                      .adopt("NSObject")
                                      .instanceMethod<void(bool)>(kLWKeymasterIsLockedChangedSelector, false)
                                      .instanceMethod<void()>(kLWKeymasterFirstUnlockedSelector, false)
                                      .build();
  return protocol;
}
