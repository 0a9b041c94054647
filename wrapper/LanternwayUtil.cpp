/*
 * Builds the runtime class that answers the hook families' policy questions, and the list of
 * share-sheet activities to exclude. A query first asks readyLanternway for a live, ready SDK
 * object, then maps the SDK's policy value to yes or no, with refusal as the fallback. The queries
 * call one another as messages, so an inner question also goes through the runtime class. The free
 * functions reach the object's private fields through LanternwayUtilAccess, and the snapshot, wipe
 * and passcode methods join the same class before it is built.
 */
#include "wrapper/LanternwayUtil.h"

#include <set>

#include "base/LWPolicyValues.h"
#include "engine/facade/Lanternway.h"
#include "platform/app/PerProcess.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/Constants.h"
#include "wrapper/detail/LanternwayUtilParts.h"

namespace {

namespace util = cloistra::msg::LanternwayUtil;
namespace facade = lw::msg::Lanternway;
namespace wrapperPrivate = lw::msg::LanternwayWrapperPrivate;
using Util = LanternwayUtil;

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// A pattern with an inner dot admits every identifier that begins with it;
// one without admits only itself.
bool doesAppIDMatchPattern(const std::string& appId, const std::string& pattern) {
  // Outer dots are ignored when looking for an inner one, but the comparison uses the whole
  // pattern. "com.example." has an inner dot and admits "com.example.mail"; "com." has none and
  // admits only "com." itself.
  const std::size_t first = pattern.find_first_not_of('.');
  // An empty pattern, or one of dots alone, has no parts and must match exactly.
  if (first == std::string::npos) return appId == pattern;
  const std::size_t last = pattern.find_last_not_of('.');
  const bool severalParts = pattern.substr(first, last - first + 1).find('.') != std::string::npos;
  return severalParts ? startsWith(appId, pattern) : appId == pattern;
}

bool whitelistApproved(Util* self, const std::optional<std::string>& appId) {
  pf::Id sdk = cloistra::detail::readyLanternway(self);
  // Without an identifier there is nothing to match, so a question about open-in in general is
  // refused under a whitelist.
  if (!sdk || !appId) return false;
  for (const std::string& pattern : facade::openInWhitelist(sdk))
    if (util::doesAppIDMatchPattern(self, *appId, pattern)) return true;
  return false;
}

bool allowsOpenIn(Util* self, const std::optional<std::string>& appId) {
  pf::Id sdk = cloistra::detail::readyLanternway(self);
  if (!sdk) return false;
  // An authorized policy admits even a missing identifier, and a value not listed here refuses.
  switch (facade::openInPolicy(sdk)) {
    case LWOPENINPOLICY_AUTHORIZED: return true;
    case LWOPENINPOLICY_WHITELIST: return util::whitelistApprovedAppId(self, appId);
    default: return false;
  }
}

std::vector<std::string> mergeExcluded(Util* self, const util::Types& given) {
  // The set drops duplicates between the caller's types and the added ones, and the result comes
  // out sorted rather than in the caller's order.
  std::set<std::string> merged;
  if (given) merged.insert(given->begin(), given->end());
  if (!util::allowsPasteboard(self)) merged.insert(UIActivityTypeCopyToPasteboard);
  if (!util::allowsPrinting(self)) merged.insert(UIActivityTypePrint);
  const std::optional<std::string> anyApp;  // open-in as such, to no app in particular
  // This holds only under the authorized policy. Under a whitelist it fails, and each listed type
  // is then checked as if it were an app identifier: with the single pattern
  // "com.apple.mobilemail", that type stays available and the other 18 are excluded. The list also
  // names print and copy, so these can be excluded here even when their own policies allow them.
  if (!util::allowsOpenInWithAppId(self, anyApp)) {
    for (const std::string& type : SBExcludedOpenInActivities())
      if (!util::allowsOpenInWithAppId(self, type)) merged.insert(type);
  }
  return {merged.begin(), merged.end()};
}

}  // namespace

namespace cloistra::detail {

// Declared ahead because its body needs LanternwayUtilAccess, which is defined further down.
pf::Id heldLanternway(pf::Object* util);

pf::Id readyLanternway(pf::Object* util) {
  // Locking the weak reference gives a strong one, so the SDK object stays alive while the caller
  // queries it.
  pf::Id sdk = heldLanternway(util);
  return sdk && facade::isReady(sdk) ? sdk : nullptr;
}

}  // namespace cloistra::detail

// The class's friend. It hands out references, so callers can assign to the fields as well as read
// them.
struct LanternwayUtilAccess {
  static std::optional<pf::PasteboardItems>& snapshot(Util* self) { return self->snapshot_; }
  static pf::WeakId& lanternway(Util* self) { return self->lanternway_; }
  static bool& registered(Util* self) { return self->registeredForPasteboardChangeNotification_; }
};

pf::Id cloistra::detail::heldLanternway(pf::Object* util) {
  auto* self = pf::objectAs<Util>(util);
  return self ? LanternwayUtilAccess::lanternway(self).lock() : nullptr;
}

std::optional<pf::PasteboardItems>& cloistra::detail::snapshotOf(pf::Object* util) {
  // UTIL must be a LanternwayUtil, as the result refers to a field inside it and is valid only as
  // long as the object.
  return LanternwayUtilAccess::snapshot(pf::objectAs<Util>(util));
}

const std::vector<std::string>& SBExcludedOpenInActivities() {
  // Allocated once and never deleted, so the returned reference holds until the process ends.
  static const auto* list = new std::vector<std::string>{UIActivityTypePostToFacebook,
                                                         UIActivityTypePostToTwitter,
                                                         UIActivityTypePostToWeibo,
                                                         UIActivityTypeMessage,
                                                         UIActivityTypeMail,
                                                         UIActivityTypePrint,
                                                         UIActivityTypeCopyToPasteboard,
                                                         UIActivityTypeAssignToContact,
                                                         UIActivityTypeSaveToCameraRoll,
                                                         UIActivityTypeAddToReadingList,
                                                         UIActivityTypePostToFlickr,
                                                         UIActivityTypePostToVimeo,
                                                         UIActivityTypePostToTencentWeibo,
                                                         UIActivityTypeAirDrop,
                                                         UIActivityTypeQuickLook,
                                                         kAppleMobileMail,
                                                         kAppleNotes,
                                                         kAppleNotesShareExtension,
                                                         kApplePhotoStreamService};
  return *list;
}

std::string SBAppIdentifierByStrippingIOSPart(const std::string& activityType) {
  auto removeAll = [](std::string text, std::string_view part) {
    // The search resumes where the text was cut, so repeated occurrences go too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
      text.erase(at, part.size());
    return text;
  };
  // "com.apple.UIKit.activity.Open.Copy.com.example.app" becomes "com.example.app".
  // UIActivityTypeOpenWithAppIOS11 begins with neither prefix and is returned as it is.
  if (startsWith(activityType, UIActivityTypeImportToAppIOS10))
    return removeAll(activityType, UIActivityTypeImportToAppIOS10);
  if (startsWith(activityType, UIActivityTypeOpenWithAppIOS9))
    return removeAll(activityType, UIActivityTypeOpenWithAppIOS9);
  return activityType;
}

std::shared_ptr<LanternwayUtil> LanternwayUtil::instance() {
  return pf::objectAs<LanternwayUtil>(util::instance(runtimeClass()));
}

pf::Class* LanternwayUtil::runtimeClass() {
  // The class is assembled on the first call, and later calls return the same one.
  static pf::Class* cls = [] {
    pf::ClassBuilder builder("LanternwayUtil");
    builder.native<Util>()
        .method(util::instance,
                [](pf::Class* cls, pf::Sel) -> pf::Id {
                  // One per app process: a test's next app starts afresh.
                  static auto* shared = new pf::PerProcess<pf::Object>();
                  return shared->get([cls] { return pf::msg::NSObject::init(pf::msg::NSObject::alloc(cls)); });
                })
        .method(util::lanternway,
                [](Util* self, pf::Sel) -> pf::Id { return LanternwayUtilAccess::lanternway(self).lock(); })
        .method(util::setLanternway,
                [](Util* self, pf::Sel, const pf::Id& sdk) { LanternwayUtilAccess::lanternway(self) = sdk; })
        .method(util::registeredForPasteboardChangeNotification,
                [](Util* self, pf::Sel) { return LanternwayUtilAccess::registered(self); })
        .method(util::setRegisteredForPasteboardChangeNotification,
                [](Util* self, pf::Sel, bool value) { LanternwayUtilAccess::registered(self) = value; })
        .method(util::doesAppIDMatchPattern,
                [](Util*, pf::Sel, const std::string& appId, const std::string& pattern) {
                  return doesAppIDMatchPattern(appId, pattern);
                })
        .method(
            util::whitelistApprovedAppId,
            [](Util* self, pf::Sel, const std::optional<std::string>& appId) { return whitelistApproved(self, appId); })
        .method(util::allowsPasteboard,
                [](Util* self, pf::Sel) {
                  pf::Id sdk = cloistra::detail::readyLanternway(self);
                  // A missing or unready SDK object counts as unauthorized.
                  const std::int64_t policy = sdk ? facade::pasteboardPolicy(sdk) : LWPASTEBOARDPOLICY_UNAUTHORIZED;
                  // A whitelist policy counts as allowed here, unlike for open-in, where the
                  // identifier has to match.
                  return policy == LWPASTEBOARDPOLICY_AUTHORIZED || policy == LWPASTEBOARDPOLICY_WHITELIST;
                })
        .method(util::allowsPrinting,
                [](Util* self, pf::Sel) {
                  pf::Id sdk = cloistra::detail::readyLanternway(self);
                  return sdk && facade::printPolicy(sdk) == LWPRINTPOLICY_AUTHORIZED;
                })
        .method(util::allowsOpenInWithAppId,
                [](Util* self, pf::Sel, const std::optional<std::string>& appId) { return allowsOpenIn(self, appId); })
        .method(util::mergeExcludedActivityTypes,
                [](Util* self, pf::Sel, const util::Types& given) { return mergeExcluded(self, given); })
        .method(util::resetInactivity, [](Util* self, pf::Sel, const pf::Id& event) {
          // Events that arrive before the SDK is ready are dropped, not queued.
          if (pf::Id sdk = cloistra::detail::readyLanternway(self)) wrapperPrivate::sendEvent(sdk, event);
        });
    // These add their methods to the same builder, so they have to run before build().
    cloistra::detail::addSnapshotMethods(builder);
    cloistra::detail::addWipeMethods(builder);
    cloistra::detail::addPasscodeMethods(builder);
    return builder.build();
  }();
  return cls;
}

PF_REGISTER_CLASS("LanternwayUtil", &LanternwayUtil::runtimeClass);
