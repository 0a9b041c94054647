// UIActivityViewController(LWMethodSwizzle): while secure open-in is in
// force a share sheet made inside a document interaction offers each item
// through an item source that asks the open-in rules per activity type, and
// one made elsewhere is empty. The excluded types gain print and copy when
// the authorized app's policies forbid them. With
// "QV_LW_PROVIDE_SECURE_OPEN_IN" NO nothing of the class is exchanged.

#include <atomic>

#include "base/LWLog.h"
#include "dlp/detail/LWReplacementCategory.h"
#include "dlp/openin/LWDocumentInteractionControllerDelegateProxy.h"
#include "dlp/openin/LWSecureOpenInHelper.h"
#include "dlp/policy/LWPolicyReads.h"
#include "dlp/sharing/_LWActivityItemSource.h"
#include "platform/runtime/LoadCode.h"
#include "platform/uikit/Constants.h"
#include "platform/uikit/Sharing.h"

namespace lw::msg::UIActivityViewController {
inline constinit const pf::Message<std::vector<pf::Id>(const std::vector<pf::Id>&)> getProxyObjectsFor{
    "_getProxyObjectsFor:"};
}  // namespace lw::msg::UIActivityViewController

namespace {

namespace avc = pf::msg::UIActivityViewController;
using lwdlp::systemOf;
using pf::Object;
using pf::Sel;

std::atomic<bool> gActivitySwizzlingEnabled{false};

// Gives one source per item in the same order, so an empty list stays empty.
std::vector<pf::Id> proxies(const std::vector<pf::Id>& items) {
  std::vector<pf::Id> out;
  out.reserve(items.size());
  for (const pf::Id& item : items) out.push_back(LWActivityItemSource::make(item));
  return out;
}

// There are three outcomes: the app's own items when the flag is off or secure open-in does not
// apply, an empty sheet outside a document interaction, and wrapped items with the app's
// activities otherwise. Each goes through the system's initializer.
pf::Id initSheet(Object* self, Sel cmd, const std::vector<pf::Id>& items, const std::vector<pf::Id>& activities) {
  pf::Id me = pf::retain(self);
  const auto system = systemOf(avc::initWithActivityItems, cmd);
  if (!gActivitySwizzlingEnabled || !LWSecureOpenInHelper::shouldUseSecureOpenIn()) {
    LWLog::lwLogAtLevel(
        LWLogLevelDebug,
        "Lanternway is in LWAUTHSTATE_UNAUTHORIZED or is not ready or Admin has disabled secure open-in.");
    return system(me, items, activities);
  }
  static constexpr const char* kMethod =
      "-[UIActivityViewController(LWMethodSwizzle) lw_original_initWithActivityItems:applicationActivities:]";
  // The test looks at the shared default delegate and not at this sheet, so it tells whether that
  // delegate is in use at the moment the sheet is made.
  if (!lw::msg::LWDocumentInteractionControllerDelegateProxy::inUse(
          LWDocumentInteractionControllerDelegateProxy::defaultDelegate())) {
    LWLog::lwLogAtLevel(LWLogLevelInfo,
                        "%s called out side of UIDocuentInteractionController. So we are going to show a blank "
                        "UIActivityViewController",
                        kMethod);
    // The app's own activities are dropped along with the items, yet the caller still gets a
    // controller it can present.
    return system(me, {}, {});
  }
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Application tried to initialize UIActivityViewController using %s", kMethod);
  return system(me, proxies(items), activities);
}

// Adds to the app's own exclusions and removes none. Additions go at the end without a search, so
// a print type the app already excluded appears twice when policy forbids printing.
avc::Types excludedTypes(Object* self, Sel cmd) {
  avc::Types answer = systemOf(avc::excludedActivityTypes, cmd)(pf::retain(self));
  if (!gActivitySwizzlingEnabled) return answer;
  // From here on an unset answer comes back as an empty list, even if no policy adds to it.
  std::vector<std::string> types = answer.value_or(std::vector<std::string>{});
  const LWPolicyRead policies = lwReadPolicies();
  // Unread policies are also 0 in LWPolicyRead, so without this test a missing or unready engine
  // would look as if it forbade both print and copy.
  if (policies.authorized()) {
    if (policies.printPolicy == 0) types.emplace_back(UIActivityTypePrint);
    if (policies.pasteboardPolicy == 0) types.emplace_back(UIActivityTypeCopyToPasteboard);
  }
  return types;
}

}  // namespace

PF_LOAD_CODE(UIActivityViewControllerLWMethodSwizzle) {
  pf::Class* cls = pf::ActivityViewController::runtimeClass();
  lwdlp::adoptSwizzlingSupport(cls, gActivitySwizzlingEnabled, [] {
    // The empty list affects only the exchange; the replacements are still added to the class
    // below.
    if (!LWSecureOpenInHelper::sdkShouldProvideSecureOpenIn()) return std::vector<std::string>{};
    return std::vector<std::string>{avc::initWithActivityItems.name(), avc::excludedActivityTypes.name()};
  });
  pf::addMethod(cls, lwdlp::replacementOf(avc::initWithActivityItems), initSheet);
  pf::addMethod(cls, lwdlp::replacementOf(avc::excludedActivityTypes), excludedTypes);
  pf::addMethod(cls, lw::msg::UIActivityViewController::getProxyObjectsFor,
                [](Object*, Sel, const std::vector<pf::Id>& items) { return proxies(items); });
}
