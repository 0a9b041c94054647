// UIActivityViewController(Sandbox): the excluded types merged with the
// policy's, blocked activities off the share sheet, and blocked activities
// and share extensions refused when the user picks them.

#include <algorithm>

#include "platform/objects/PlistConversion.h"
#include "platform/runtime/Replacement.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Sharing.h"
#include "platform/uikit/ViewController.h"
#include "wrapper/Hooks/UIKitSandbox.h"
#include "wrapper/LanternwayUtil.h"
#include "wrapper/SBHookInstaller.h"
#include "wrapper/SBLog.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace avc = pf::msg::UIActivityViewController;
using Types = avc::Types;
using Completion = std::function<void()>;

// Applies the sharing policy to the share sheet at three stages. While the controller is set up,
// init and setExcluded hand the system an exclusion list merged with the policy's. When the sheet
// collects its activities, filterBlocked drops the refused ones. When the user picks one,
// performAllowed or extensionAllowed decides, and the system's message is sent only on a yes. The
// Init function adds all bodies first and then exchanges the selectors, leaving out optional ones
// the class does not have.
const pf::Replacement kInit(avc::initWithActivityItems, "sb_");
const pf::Replacement kSetExcluded(avc::setExcludedActivityTypes, "sb_");
const pf::Replacement kAvailableForItems(avc::availableActivitiesForItems, "sb_");
const pf::Replacement kAvailable(avc::availableActivities, "sb_");
const pf::Replacement kPerformOfType(avc::performActivityOfType, "sb_");
const pf::Replacement kPerform(avc::performActivity, "sb_");
// The replacement's second keyword differs from the system's.
const pf::Message<void(const pf::Id&, bool, Completion)> kWillPerform =
    pf::Message<void(const pf::Id&, bool, Completion)>::named(
        "sb_shareExtensionServiceWillPerformInServiceActivityWithDataRequest:dismiss:completion:");
const pf::Replacement kPerformInHost(avc::shareExtensionServiceRequestPerformInHost, "sb_");
const pf::Message<std::vector<pf::Id>(const std::vector<pf::Id>&)> kFilterBlocked =
    pf::Message<std::vector<pf::Id>(const std::vector<pf::Id>&)>::named("arrayByFilteringBlockedActivities:");
const pf::Message<std::string(const std::string&)> kStripIOSPart =
    pf::Message<std::string(const std::string&)>::named("appIdentifierByStrippingIOSPart:");

// Picks the message that reaches the system for self's class. Sending the plain message from
// inside a body would lead back into that same body once the exchange is in place.
template <class Sig, pf::MessageKind K>
pf::Message<Sig, K> system(pf::Object* self, const pf::Message<Sig, K>& plain, const pf::Message<Sig, K>& sb) {
  return SBSystemMessage(pf::objectGetClass(self), plain, sb);
}

// Keeps an absent list apart from an empty one in the log: no list gives "(null)", an empty list
// "()", and a list of a and b "(a, b)".
std::string describeTypes(const Types& types) {
  if (!types) return "(null)";
  std::string text = "(";
  for (std::size_t i = 0; i < types->size(); ++i) text += (i ? ", " : "") + (*types)[i];
  return text + ")";
}

pf::Id init(pf::Object* self, pf::Sel, const std::vector<pf::Id>& items, const std::vector<pf::Id>& activities) {
  // An initializer may return null or an object other than self, so everything after this line
  // works on its result.
  pf::Id controller = system(self, avc::initWithActivityItems, kInit.original())(self, items, activities);
  if (!controller) return controller;
  // The caller has set no exclusions at this point, which nullopt expresses.
  const Types merged = util::mergeExcludedActivityTypes(LanternwayUtil::instance(), std::nullopt);
  // The list is already merged, so it goes to the system's setter; the plain message would pass
  // through setExcluded and merge a second time.
  system(controller.get(), avc::setExcludedActivityTypes, kSetExcluded.original())(controller, merged);
  sbLog(SBLogInfo, "Excluded activities: %@", describeTypes(avc::excludedActivityTypes(controller)));
  return controller;
}

// Without the merge here, an app that sets its own list after init would overwrite the one init
// had put in place.
void setExcluded(pf::Object* self, pf::Sel, const Types& types) {
  system(self, avc::setExcludedActivityTypes, kSetExcluded.original())(
      self, util::mergeExcludedActivityTypes(LanternwayUtil::instance(), types));
}

std::vector<pf::Id> filterBlocked(const std::vector<pf::Id>& activities) {
  auto util = LanternwayUtil::instance();
  // Fetched once, before the loop, and used for every activity in it.
  const std::vector<std::string> merged = util::mergeExcludedActivityTypes(util, std::nullopt);
  std::vector<pf::Id> kept;
  for (const pf::Id& activity : activities) {
    // An activity without a type is checked as an empty string and not skipped.
    const std::string stripped =
        SBAppIdentifierByStrippingIOSPart(pf::msg::UIActivity::activityType(activity).value_or(""));
    // An activity stays only if its stripped type is missing from the merged exclusions and
    // open-in allows it; an excluded one is dropped without open-in being asked. The order of the
    // remaining activities does not change.
    if (std::find(merged.begin(), merged.end(), stripped) == merged.end() &&
        util::allowsOpenInWithAppId(util, stripped))
      kept.push_back(activity);
  }
  return kept;
}

// Performs the activity when open-in allows its identifier (or it is the
// always-allowed remote open-in by copy).
bool performAllowed(const char* name, const std::string& identifier) {
  // This function only decides and logs. The callers send the system's message when it returns
  // true.
  const bool allowed = util::allowsOpenInWithAppId(LanternwayUtil::instance(), identifier) ||
                       identifier == UIActivityTypeOpenWithAppIOS11;
  if (allowed) {
    sbLog(SBLogInfo, "(%s) Performing action with activity identifier %@", name, identifier);
  } else {
    sbLog(SBLogInfo, "(%s) Blocking action with activity identifier %@", name, identifier);
  }
  return allowed;
}

void perform(pf::Object* self, pf::Sel, const pf::Id& activity) {
  // Stripped in the same way as in filterBlocked, so an activity is judged by the same identifier
  // when it is listed and when it is picked.
  const std::string stripped =
      SBAppIdentifierByStrippingIOSPart(pf::msg::UIActivity::activityType(activity).value_or(""));
  if (performAllowed("-[UIActivityViewController(Sandbox) sb__performActivity:]", stripped))
    system(self, avc::performActivity, kPerform.original())(self, activity);
}

void performOfType(pf::Object* self, pf::Sel, const std::string& type) {
  if (performAllowed("-[UIActivityViewController(Sandbox) sb__performActivityOfType:]", type))
    system(self, avc::performActivityOfType, kPerformOfType.original())(self, type);
}

// A share extension's request: allowed when open-in allows its app.
bool extensionAllowed(pf::Object* self, const char* name, const std::optional<std::string>& identifier) {
  // The identifier may be absent, and it is passed to the policy in that state; sbTextArg makes
  // the optional fit for the log.
  if (util::allowsOpenInWithAppId(LanternwayUtil::instance(), identifier)) {
    sbLog(SBLogDebug, "%s: Allow open in with app %@", name, sbTextArg(identifier));
    return true;
  }
  sbLog(SBLogError, "%s: Restrict open in with app %@", name, sbTextArg(identifier));
  // A refusal here also dismisses the sheet, whereas performAllowed only logs and leaves it up.
  pf::msg::UIViewController::dismissViewController(self, true, nullptr);
  return false;
}

void willPerform(pf::Object* self, pf::Sel, const pf::Id& request, bool dismiss, Completion completion) {
  const std::string type = pf::msg::ShareServiceDataRequest::activityType(request);
  // Unless the prefix test below matches, the activity type itself is what the policy judges.
  std::optional<std::string> identifier = type;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
  // type with the same text further in does not match.
  if (type.rfind("com.apple.UIKit.activity.RemoteOpenInApplication-", 0) == 0) {
    // For this kind of type the app is named in the request's metadata, so the type must not stand
    // in for it. With a metadata entry applicationIdentifier of "sample.notes", the policy is
    // asked about sample.notes. If the metadata is missing, is not a dictionary or holds no string
    // under that key, the identifier stays empty and extensionAllowed receives nullopt.
    identifier.reset();
    pf::Id metadata = pf::msg::ShareServiceDataRequest::activitySpecificMetadata(request);
    std::optional<pf::Plist> values = metadata ? pf::plistFromObject(metadata.get()) : std::nullopt;
    const pf::Plist* value =
        values && values->isDictionary() ? values->asDictionary()->find("applicationIdentifier") : nullptr;
    if (value && value->asString()) identifier = *value->asString();
  }
  if (extensionAllowed(self,
                       "-[UIActivityViewController(Sandbox) "
                       "sb_shareExtensionServiceWillPerformInServiceActivityWithDataRequest:dismiss:completion:]",
                       identifier))
    system(self, avc::shareExtensionServiceWillPerform, kWillPerform)(self, request, dismiss, completion);
}

// The message already carries the extension's bundle identifier, so it goes to the check without
// the metadata lookup that willPerform needs.
void performInHost(pf::Object* self, pf::Sel, const std::string& bundleIdentifier) {
  if (extensionAllowed(self,
                       "-[UIActivityViewController(Sandbox) "
                       "sb_shareExtensionServiceRequestPerformActivityInHostForExtensionActivityWithBundleIdentifier:]",
                       bundleIdentifier))
    system(self, avc::shareExtensionServiceRequestPerformInHost, kPerformInHost.original())(self, bundleIdentifier);
}

void addBodies(pf::Class* cls) {
  kInit.addTo(cls, &init);
  kSetExcluded.addTo(cls, &setExcluded);
  // Filtering follows the system's call, so activities the system adds by itself are checked as
  // well as those that come from the app.
  kAvailableForItems.addTo(cls, [](pf::Object* self, pf::Sel, const std::vector<pf::Id>& items) {
    return filterBlocked(system(self, avc::availableActivitiesForItems, kAvailableForItems.original())(self, items));
  });
  kAvailable.addTo(cls, [](pf::Object* self, pf::Sel) {
    return filterBlocked(system(self, avc::availableActivities, kAvailable.original())(self));
  });
  kPerformOfType.addTo(cls, &performOfType);
  kPerform.addTo(cls, &perform);
  // Added by name and not through a pf::Replacement, since this selector is more than the system's
  // with sb_ in front.
  pf::addMethod(cls, kWillPerform, &willPerform);
  kPerformInHost.addTo(cls, &performInHost);
  // This method and the next have no counterpart in the system class. They are added under their
  // own names and appear in no exchange pair.
  pf::addMethod(cls, kFilterBlocked,
                [](pf::Object*, pf::Sel, const std::vector<pf::Id>& activities) { return filterBlocked(activities); });
  pf::addMethod(cls, kStripIOSPart,
                [](pf::Object*, pf::Sel, const std::string& type) { return SBAppIdentifierByStrippingIOSPart(type); });
}

}  // namespace

void UIActivityViewControllerSandboxInit(void) {
  sbLog(SBLogInfo, "Sandboxing %@", "UIActivityViewController");
  pf::Class* cls = pf::lookUpClass("UIActivityViewController");
  // The class is looked up by name, and a null result ends the setup before any body is added.
  if (!cls) {
    sbLog(SBLogError, "UIActivityViewController Class not found.");
    return;
  }
  // The bodies must come first, because the pairs below refer to sb_ selectors that the class has
  // only after this call.
  addBodies(cls);
  // These two belong to the public interface of UIActivityViewController and are exchanged without
  // a check.
  std::vector<SBExchangePair> pairs{{avc::initWithActivityItems.sel(), kInit.original().sel()},
                                    {avc::setExcludedActivityTypes.sel(), kSetExcluded.original().sel()}};
  const std::vector<SBExchangePair> optional{
      {avc::availableActivitiesForItems.sel(), kAvailableForItems.original().sel()},
      {avc::availableActivities.sel(), kAvailable.original().sel()},
      {avc::performActivityOfType.sel(), kPerformOfType.original().sel()},
      {avc::performActivity.sel(), kPerform.original().sel()},
      {avc::shareExtensionServiceWillPerform.sel(), kWillPerform.sel()},
      {avc::shareExtensionServiceRequestPerformInHost.sel(), kPerformInHost.original().sel()}};
  // A selector the class does not answer is left out, and its sb_ body stays on the class without
  // being exchanged. The test looks at the system's selector, so the bodies added above do not
  // affect the result.
  for (const SBExchangePair& pair : optional)
    if (pf::msg::NSObject::instancesRespondToSelector(cls, pair.system)) pairs.push_back(pair);
  SBInstallHookFamily("UIActivityViewControllerSandboxInit", nullptr, cls, pf::MessageKind::Instance, pairs);
}
