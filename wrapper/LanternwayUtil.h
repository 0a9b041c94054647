#pragma once

// "LanternwayUtil": the wrapper's one process-wide object. It holds the SDK
// object (weakly) once the wrapper has started the SDK and turns its
// pasteboard, open-in and print policies into yes-or-no answers for the hook
// families; every answer is NO while the SDK object is unset or not ready.
// It also keeps the pasteboard snapshot and runs the retire wipe, and
// forwards the passcode-extension calls to the overlay manager.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/LWBundleIDSplitter.h"
#include "base/LWExport.h"
#include "platform/device/PasteboardStore.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

class LW_EXPORT LanternwayUtil : public pf::Object {
 public:
  static pf::Class* runtimeClass();
  // The one instance (made on first use).
  static std::shared_ptr<LanternwayUtil> instance();

 private:
  friend struct LanternwayUtilAccess;
  // nullopt: taken while the SDK object was unset.
  std::optional<pf::PasteboardItems> snapshot_ = pf::PasteboardItems{};
  bool registeredForPasteboardChangeNotification_ = false;
  pf::WeakId lanternway_;
};

namespace cloistra::msg::LanternwayUtil {
using OptS = const std::optional<std::string>&;
using Types = std::optional<std::vector<std::string>>;
inline constinit const pf::ClassMessage<pf::Id()> instance{"instance"};
inline constinit const pf::Message<pf::Id()> lanternway{"lanternway"};
inline constinit const pf::Message<void(const pf::Id&)> setLanternway{"setLanternway:"};
inline constinit const pf::Message<bool()> registeredForPasteboardChangeNotification{
    "registeredForPasteboardChangeNotification"};
inline constinit const pf::Message<void(bool)> setRegisteredForPasteboardChangeNotification{
    "setRegisteredForPasteboardChangeNotification:"};
// Policy queries.
inline constinit const pf::Message<bool(const std::string& appId, const std::string& pattern)> doesAppIDMatchPattern{
    "_doesAppID:matchPattern:"};
inline constinit const pf::Message<bool(OptS)> whitelistApprovedAppId{"_whitelistApprovedAppId:"};
inline constinit const pf::Message<bool()> allowsPasteboard{"allowsPasteboard"};
inline constinit const pf::Message<bool(OptS)> allowsOpenInWithAppId{"allowsOpenInWithAppId:"};
inline constinit const pf::Message<bool()> allowsPrinting{"allowsPrinting"};
inline constinit const pf::Message<std::vector<std::string>(const Types&)> mergeExcludedActivityTypes{
    "mergeExcludedActivityTypes:"};
inline constinit const pf::Message<void(const pf::Id& event)> resetInactivity{"resetInactivity:"};
// Pasteboard snapshot and retire wipe.
inline constinit const pf::Message<void()> wipeApplication{"wipeApplication"};
inline constinit const pf::Message<void()> takeSnapshot{"takeSnapshot"};
inline constinit const pf::Message<void()> restoreSnapshot{"restoreSnapshot"};
inline constinit const pf::Message<void(const pf::Id& notification)> pasteboardContentChanged{
    "pasteboardContentChanged:"};
inline constinit const pf::Message<void()> snapshotPasteboard{"_snapshotPasteboard"};
inline constinit const pf::Message<void()> restorePasteboardSnapshot{"_restorePasteboardSnapshot"};
inline constinit const pf::Message<bool(const pf::PasteboardItem&)> isLanternwayItem{"_isLanternwayItem:"};
inline constinit const pf::Message<pf::PasteboardItems(const pf::PasteboardItems&)> lanternwayItems{
    "_lanternwayItems:"};
inline constinit const pf::ClassMessage<void()> cleanUpKeychain{"_cleanUpKeychain"};
inline constinit const pf::ClassMessage<void()> cleanUpPreferences{"_cleanUpPreferences"};
inline constinit const pf::ClassMessage<void()> cleanUpFileSystem{"_cleanUpFileSystem"};
// Passcode-extension forwarding.
inline constinit const pf::Message<bool()> isPasscodeExtensionActive{"isPasscodeExtensionActive"};
inline constinit const pf::Message<bool()> canAppDisplayPasscodeExtension{"canAppDisplayPasscodeExtension"};
inline constinit const pf::Message<void()> startPasscodeExtension{"startPasscodeExtension"};
inline constinit const pf::Message<void()> stopPasscodeExtension{"stopPasscodeExtension"};
inline constinit const pf::Message<pf::Plist()> getAppInfo{"getAppInfo"};
inline constinit const pf::Message<void(const pf::Plist&)> postPasscodeExtensionResult{"postPasscodeExtensionResult:"};
}  // namespace cloistra::msg::LanternwayUtil

// The wrapper's activity types beyond UIKit's constants.
inline constexpr const char* UIActivityTypeQuickLook = "com.apple.UIKit.activity.Quicklook";
inline constexpr const char* kAppleMobileMail = "com.apple.mobilemail";
inline constexpr const char* kAppleNotes = "com.apple.mobilenotes";
inline constexpr const char* kAppleNotesShareExtension = "com.apple.mobilenotes.SharingExtension";
inline constexpr const char* kApplePhotoStreamService = "com.apple.mobileslideshow.StreamShareService";
inline constexpr const char* UIActivityTypeOpenWithAppIOS9 = "com.apple.UIKit.activity.OpenWithApp-";
inline constexpr const char* UIActivityTypeImportToAppIOS10 = "com.apple.UIKit.activity.Open.Copy.";
inline constexpr const char* UIActivityTypeOpenWithAppIOS11 = "com.apple.UIKit.activity.RemoteOpenInApplication-ByCopy";

// The fixed 19 activity types that open-in may exclude, in order.
LW_EXPORT const std::vector<std::string>& SBExcludedOpenInActivities();
// An open-with-app or import activity type as its target's bundle
// identifier; any other type unchanged.
LW_EXPORT std::string SBAppIdentifierByStrippingIOSPart(const std::string& activityType);
