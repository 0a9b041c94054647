#pragma once

// The passcode-extension overlay. When the SDK asks the wrapper to
// authenticate the user, the manager shows the client app's passcode
// extension in a window of its own at alert level: its root
// ("QVSBPasscodeExtensionWindowViewController") shows a blur and presents
// the extension host, which presents the extension. The extension gets the
// SDK's key material and the app's identity; its answer becomes the SDK's
// result dictionary ("checkInRequired", and "ak" and "sk" when the user
// passed). While the overlay is up it stays on top of the app's windows
// and key; when it goes, they get their levels and the key window back.

#include <cstdint>
#include <vector>

#include "base/LWExport.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

// "AppWindowInfo": an app window lowered while the overlay is up.
class LW_EXPORT AppWindowInfo : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  pf::WeakId appWindow;
  double appWindowLevel = 0;
};

class LW_EXPORT QVSBPasscodeExtensionManager : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The one instance of the running app process.
  static std::shared_ptr<QVSBPasscodeExtensionManager> sharedInstance();

 private:
  friend struct PasscodeManagerAccess;
  bool isExtensionActive_ = false;
  std::uint64_t generation_ = 0;  // one per start, so a stale set-up knows it
  pf::Id extensionWindow_;
  pf::Id windowViewController_;
  std::vector<std::shared_ptr<AppWindowInfo>> appVisibleWindows_;
  pf::Plist appInfo_;
  pf::Id appKeyWindow_;
  std::uint64_t supportedInterfaceOrientations_ = 0;
  bool shouldAutorotate_ = false;
};

class LW_EXPORT QVSBPasscodeExtensionWindowViewController : public pf::ViewController {
 public:
  static pf::Class* runtimeClass();

 private:
  friend struct PasscodeWindowAccess;
  pf::Id extensionViewController_;
};

namespace cloistra::msg::QVSBPasscodeExtensionManager {
inline constinit const pf::ClassMessage<pf::Id()> sharedInstance{"sharedInstance"};
inline constinit const pf::Message<void()> start{"start"};
inline constinit const pf::Message<void()> stop{"stop"};
inline constinit const pf::Message<bool()> isPasscodeExtensionActive{"isPasscodeExtensionActive"};
inline constinit const pf::Message<bool()> canAppDisplayPasscodeExtension{"canAppDisplayPasscodeExtension"};
inline constinit const pf::Message<void(const pf::Plist&)> postPasscodeExtensionResult{"postPasscodeExtensionResult:"};
inline constinit const pf::Message<pf::Plist()> getActivityPasteboardKey{"getActivityPasteboardKey"};
inline constinit const pf::Message<pf::Plist()> getAppIconData{"getAppIconData"};
inline constinit const pf::Message<pf::Plist()> getPasscodeExtensionBundleId{"getPasscodeExtensionBundleId"};
inline constinit const pf::Message<pf::Plist()> getPasscodeExtensionFK{"getPasscodeExtensionFK"};
inline constinit const pf::Message<pf::Plist()> appInfo{"appInfo"};
inline constinit const pf::Message<bool()> shouldAutorotate{"shouldAutorotate"};
inline constinit const pf::Message<std::uint64_t()> supportedInterfaceOrientations{"supportedInterfaceOrientations"};
inline constinit const pf::Message<void(const pf::Id& notification)> windowDidBecomeVisible{"windowDidBecomeVisible:"};
inline constinit const pf::Message<void(const pf::Id& notification)> windowDidBecomeKey{"windowDidBecomeKey:"};
}  // namespace cloistra::msg::QVSBPasscodeExtensionManager

namespace cloistra::msg::QVSBPasscodeExtensionWindowViewController {
inline constinit const pf::Message<void()> displayExtension{"displayExtension"};
inline constinit const pf::Message<pf::Id()> extensionViewController{"extensionViewController"};
}  // namespace cloistra::msg::QVSBPasscodeExtensionWindowViewController

// The input item's type and the keys of the exchange with the extension.
inline constexpr const char* kQVSBPasscodeExtensionDataType = "com.quorvane.fieldhand.passcodeextension.data";
