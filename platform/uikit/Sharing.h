#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Export.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Message.h"
#include "platform/uikit/ViewController.h"

namespace pf {

// The runtime class "UIActivity": one target of the share sheet. The sheet's
// own targets (mail, print, copy, the share extensions of the device, open
// in another app by copy) are UIActivity objects of the system's types;
// apps subclass it for their own and override its methods.
class PF_EXPORT Activity : public Object {
 public:
  Activity() = default;
  Activity(std::string type, std::string title) : type_(std::move(type)), title_(std::move(title)) {}
  static Class* runtimeClass();
  // What the last perform handed the target (system targets keep it, so
  // tests see what left the app).
  const std::vector<Id>& performedItems() const { return performed_; }

 private:
  friend struct ActivityAccess;
  std::optional<std::string> type_;
  std::string title_;
  std::vector<Id> prepared_;
  std::vector<Id> performed_;
};

// The runtime class "UIActivityItemProvider": an item made when a target
// asks for it; `item` answers the placeholder unless a subclass overrides it.
class PF_EXPORT ActivityItemProvider : public Object {
 public:
  static Class* runtimeClass();

 private:
  friend struct ActivityItemProviderAccess;
  Id placeholder_;
  std::optional<std::string> activityType_;
};

// The private request object of a share extension's in-service activity;
// read with key-value coding ("activityType", "activitySpecificMetadata").
class PF_EXPORT ShareServiceDataRequest : public Object {
 public:
  ShareServiceDataRequest() = default;
  ShareServiceDataRequest(std::string type, Id metadata) : type_(std::move(type)), metadata_(std::move(metadata)) {}
  static Class* runtimeClass();

 private:
  friend struct ShareSheetAccess;
  std::string type_;
  Id metadata_;
};

// The runtime class "UIActivityViewController", the share sheet. Its flows
// go by selector:
// - viewWillAppear: asks `_availableActivities`, which sends
//   `_availableActivitiesForItems:` with the activity items; the answer is
//   what the sheet shows (`shownActivities`). The default list is the system
//   targets, the device's share extensions and the app's activities that
//   can perform with the items, less `excludedActivityTypes` (read through
//   its getter).
// - The user picking a shown target (userPicksActivity) sends
//   `_performActivityOfType:`, which sends `_performActivity:` with the
//   shown activity of that type. Performing gathers each item for the type
//   (`activityViewController:itemForActivityType:` of an item source,
//   `item` of an item provider, the item itself; nil is left out), then a
//   share extension's target sends
//   `shareExtensionServiceWillPerformInServiceActivityWithDataRequest:dismissPresentation:completion:`,
//   whose completion starts the extension's request through `NSExtension`
//   (the items as the attachments of an extension item; extension items as
//   they are); the extension's answer reaches the completion handler on the
//   main queue with its returned items, or not completed with the
//   cancellation's error (none for an interruption). Open in another app by
//   copy, and the other targets, prepare and perform, then the completion
//   handler runs. Then the sheet is dismissed.
// - A share extension asking the host to perform a target
//   (extensionRequestsPerformInHost) sends
//   `shareExtensionServiceRequestPerformActivityInHostForExtensionActivityWithBundleIdentifier:`,
//   which performs the shown activity of that type.
class PF_EXPORT ActivityViewController : public ViewController {
 public:
  static Class* runtimeClass();
  // alloc + initWithActivityItems:applicationActivities: sent.
  static Id make(const std::vector<Id>& items, const std::vector<Id>& applicationActivities = {});

  // Drivers of the user's actions; false when no such target is shown.
  static bool userPicksActivity(const Id& controller, const std::string& type);
  // Picks "open in another app by copy" with the app chosen.
  static bool userOpensInApp(const Id& controller, const std::string& bundleIdentifier);
  static void extensionRequestsPerformInHost(const Id& controller, const std::string& bundleIdentifier);
  // The targets shown, and their types, in order.
  static std::vector<Id> shownActivities(const Id& controller);
  static std::vector<std::string> shownActivityTypes(const Id& controller);

 private:
  friend struct ShareSheetAccess;
  std::vector<Id> items_;
  std::vector<Id> applicationActivities_;
  std::optional<std::vector<std::string>> excluded_;
  std::vector<Id> shown_;
  bool shouldMatchOnlyUserElectedExtensions_ = false;
  std::function<void(const std::optional<std::string>&, bool, const std::vector<Id>&, const std::optional<Error>&)>
      completion_;
};

// Activity types of the system's own targets beyond UIKit's constants.
inline constexpr const char* UIActivityTypeRemoteOpenInApplicationByCopy =
    "com.apple.UIKit.activity.RemoteOpenInApplication-ByCopy";
inline constexpr const char* UIActivityTypeOpenWithAppPrefix = "com.apple.UIKit.activity.OpenWithApp-";

}  // namespace pf

namespace pf::msg::UIActivity {
using OptS = std::optional<std::string>;
inline constinit const Message<OptS()> activityType{"activityType"};
inline constinit const Message<std::string()> activityTitle{"activityTitle"};
inline constinit const Message<bool(const std::vector<Id>&)> canPerformWithActivityItems{
    "canPerformWithActivityItems:"};
inline constinit const Message<void(const std::vector<Id>&)> prepareWithActivityItems{"prepareWithActivityItems:"};
inline constinit const Message<void()> performActivity{"performActivity"};
inline constinit const Message<void(bool)> activityDidFinish{"activityDidFinish:"};
}  // namespace pf::msg::UIActivity

namespace pf::msg::UIActivityItemSource {
inline constinit const Message<Id(const Id& controller)> placeholderItem{"activityViewControllerPlaceholderItem:"};
inline constinit const Message<Id(const Id& controller, const std::optional<std::string>& type)> itemForActivityType{
    "activityViewController:itemForActivityType:"};
}  // namespace pf::msg::UIActivityItemSource

namespace pf::msg::UIActivityItemProvider {
inline constinit const Message<Id(const Id& placeholder)> initWithPlaceholderItem{"initWithPlaceholderItem:"};
inline constinit const Message<Id()> placeholderItem{"placeholderItem"};
inline constinit const Message<Id()> item{"item"};
inline constinit const Message<std::optional<std::string>()> activityType{"activityType"};
}  // namespace pf::msg::UIActivityItemProvider

namespace pf::msg::UIActivityViewController {
using Items = const std::vector<Id>&;
using Types = std::optional<std::vector<std::string>>;
using Completion = std::function<void(const std::optional<std::string>& type, bool completed,
                                      const std::vector<Id>& returned, const std::optional<Error>& error)>;
inline constinit const Message<Id(Items items, Items activities)> initWithActivityItems{
    "initWithActivityItems:applicationActivities:"};
inline constinit const Message<std::vector<Id>()> activityItems{"activityItems"};
inline constinit const Message<std::vector<Id>()> applicationActivities{"applicationActivities"};
inline constinit const Message<Types()> excludedActivityTypes{"excludedActivityTypes"};
inline constinit const Message<void(const Types&)> setExcludedActivityTypes{"setExcludedActivityTypes:"};
inline constinit const Message<void(Completion)> setCompletionWithItemsHandler{"setCompletionWithItemsHandler:"};
inline constinit const Message<void(bool)> setShouldMatchOnlyUserElectedExtensions{
    "setShouldMatchOnlyUserElectedExtensions:"};
// Private: the targets for the items, the shown targets, performing one.
inline constinit const Message<std::vector<Id>(Items)> availableActivitiesForItems{"_availableActivitiesForItems:"};
inline constinit const Message<std::vector<Id>()> availableActivities{"_availableActivities"};
inline constinit const Message<void(const Id& activity)> performActivity{"_performActivity:"};
inline constinit const Message<void(const std::string& type)> performActivityOfType{"_performActivityOfType:"};
inline constinit const Message<void(const Id& request, bool dismiss, std::function<void()>)>
    shareExtensionServiceWillPerform{
        "shareExtensionServiceWillPerformInServiceActivityWithDataRequest:dismissPresentation:completion:"};
inline constinit const Message<void(const std::string&)> shareExtensionServiceRequestPerformInHost{
    "shareExtensionServiceRequestPerformActivityInHostForExtensionActivityWithBundleIdentifier:"};
}  // namespace pf::msg::UIActivityViewController

namespace pf::msg::ShareServiceDataRequest {
inline constinit const Message<std::string()> activityType{"activityType"};
inline constinit const Message<Id()> activitySpecificMetadata{"activitySpecificMetadata"};
}  // namespace pf::msg::ShareServiceDataRequest
