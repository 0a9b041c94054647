#include "dlp/LWUserInterfaceProtection.h"

#include "dlp/LWPasteboardManager.h"
#include "dlp/pasteboard/LWUIPasteboardProxy.h"
#include "engine/LWLog.h"

void LWUserInterfaceProtection::injectBlurredViews() {
  LWLog::lwLogAtLevel(LWLogLevelDebug, "Blurring is not enabled.");
}

void LWUserInterfaceProtection::flushToPasteboard() { LWPasteboardManager::sharedInstance().flushToPasteboard(); }

pf::Id LWUserInterfaceProtection::proxyForPasteboard(const pf::Id& pasteboard) {
  return lw::msg::LWUIPasteboardProxy::proxyForPasteboard(LWUIPasteboardProxy::runtimeClass(),
                                                          LWUIPasteboardProxy::realPasteboard(pasteboard));
}
