#pragma once

// The SDK's delegate in a wrapped app, "QVLanternwayDelegate": it answers
// LanternwayDelegatePrivate for the app, which knows nothing of the SDK.
// authenticateUser shows the client app's passcode extension (found by the
// bundle identifier the app information names) with the app information as
// its input, and hands the extension's result dictionary to the facade's
// postPasscodeExtensionResult: on the main queue; a cancelled, interrupted
// or missing extension hands nil, which makes the engine check in. Where
// no extension is installed a host may set a stand-in that answers in its
// place.

#include <atomic>
#include <functional>
#include <memory>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

class LW_EXPORT QVLanternwayDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + init sent.
  static std::shared_ptr<QVLanternwayDelegate> make();

  // Answers the extension's result for the app information; used only when
  // the named extension is not installed. Reset with nullptr.
  using StandIn = std::function<pf::Plist(const pf::Plist& appInfo)>;
  static void setPasscodeExtensionStandIn(StandIn standIn);

 private:
  friend struct QVLanternwayDelegateAccess;
  std::atomic<bool> extensionActive_{false};
};
