#pragma once

// "QVLanternwayDelegate": the SDK's delegate in a wrapped app, which knows
// nothing of the SDK. Made once, by the grafted launch callback, it makes
// itself the SDK's delegate and starts the SDK, then turns the SDK's
// callbacks into the app's behaviour: it ends the app when it is not
// authorized (without a pending check-in) or retired (after the retire
// wipe), acknowledges the policies for the app, hands the managed
// configuration (without the wrapper's own keys) to the app delegate's
// optional lanternwayConfigIs: / lanternwayConfigChangedTo:, tells it a
// simple ready state (lanternwayStateChangedTo:), blocks dictation unless
// allowed, switches the standard-error capture, and answers
// LanternwayDelegatePrivate through the passcode-extension overlay.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

class LW_EXPORT QVLanternwayDelegate : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // alloc + init sent.
  static std::shared_ptr<QVLanternwayDelegate> make();

  // Answers the extension's result (its first returned item's user info)
  // for the app information, in place of a passcode extension that is not
  // installed on the device. Reset with nullptr.
  using StandIn = std::function<pf::Plist(const pf::Plist& appInfo)>;
  static void setPasscodeExtensionStandIn(StandIn standIn);
  // The stand-in set last (empty when none), read by the passcode overlay.
  static StandIn passcodeExtensionStandIn();

 private:
  friend struct QVLanternwayDelegateAccess;
  pf::WeakId qvLanternway_;
  pf::Id window_;
  std::int64_t wrappedLanternwayState_ = -1;
  bool triggeredLog_ = false;
  pf::Id keyboardObservation_;
};

// SBUtil: names of the SDK's states for log lines.
class LW_EXPORT SBUtil {
 public:
  SBUtil() = delete;
  static std::string stringForAuthState(std::int64_t state);
  static std::string stringForOpenInPolicy(std::int64_t policy);
  static std::string stringForPrintPolicy(std::int64_t policy);
  static std::string stringForPasteboardPolicy(std::int64_t policy);
};

// SBLanternwayConfigHelper: the wrapper's own keys of the managed
// configuration, "QV_LW_WR_ENABLE_LOG_CAPTURE" and
// "QV_LW_WR_ALLOW_KEYBOARD_DICTATION" (NO when absent or before the SDK is
// ready), and the configuration without them.
class LW_EXPORT SBLanternwayConfigHelper {
 public:
  SBLanternwayConfigHelper() = delete;
  static bool boolValueForKey(const std::string& key);
  static bool isLogCapturingEnabled();
  static bool isKeyboardDictationAllowed();
  // Nil before the SDK is ready.
  static std::optional<pf::PlistDictionary> filteredLanternwayConfig();
  static std::optional<pf::PlistDictionary> filteredConfigFromConfig(const pf::Plist& config);
};
