/*
 * Passes the engine's interface-protection calls on to the blurring helper, the access control,
 * the pasteboard manager and the proxy class. The object holds no state of its own; what lasts
 * between calls lives in those targets.
 */
#include "dlp/LWUserInterfaceProtection.h"

#include "dlp/pasteboard/LWPasteboardManager.h"
#include "dlp/accesscontrol/LWApplicationAccessControl.h"
#include "dlp/blur/LWScreenshotBlurringHelper.h"
#include "dlp/pasteboard/LWUIPasteboardProxy.h"
#include "base/LWLog.h"

void LWUserInterfaceProtection::injectBlurredViews() {
  LWScreenshotBlurringHelper::injectBlurredViewsIntoAllWindowsIfNeeded();
}

void LWUserInterfaceProtection::removeBlurredViews() { LWScreenshotBlurringHelper::removeBlurredViews(); }

void LWUserInterfaceProtection::enableAccessControl() {
  LWApplicationAccessControl::sharedInstance()->enableAccessControl();
}

void LWUserInterfaceProtection::updateAccessControlState() {
  LWApplicationAccessControl::sharedInstance()->updateAccessControlState();
}

void LWUserInterfaceProtection::flushToPasteboard() { LWPasteboardManager::sharedInstance().flushToPasteboard(); }

pf::Id LWUserInterfaceProtection::proxyForPasteboard(const pf::Id& pasteboard) {
  return lw::msg::LWUIPasteboardProxy::proxyForPasteboard(LWUIPasteboardProxy::runtimeClass(), pasteboard);
}

namespace {
// The engine builds its companions from this maker; it does not include the
// user-interface protections.
[[maybe_unused]] const bool kProvided = [] {
  // Runs during static initialization, so only the maker is handed over and no protection object
  // is built yet. Each call of the maker gives a new object, which is harmless because instances
  // share the same targets.
  LWEngineCompanions::provideInterfaceProtection([] { return std::make_shared<LWUserInterfaceProtection>(); });
  return true;
}();
}  // namespace
