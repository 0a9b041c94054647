#pragma once

// The user-interface protections the engine drives: the blurred screen, the
// pasteboard's flush of the SDK's own items, the proxies the wrapper asks
// for and the extension access control.

#include "engine/interfaces/LWEngineCompanions.h"
#include "base/LWExport.h"

class LW_EXPORT LWUserInterfaceProtection final : public LWInterfaceProtection {
 public:
  void injectBlurredViews() override;
  void removeBlurredViews() override;
  void flushToPasteboard() override;
  void enableAccessControl() override;
  void updateAccessControlState() override;
  // An SDK proxy of the pasteboard; given an APP proxy, of the real
  // pasteboard behind it, so the caller is not held to the clipboard policy.
  pf::Id proxyForPasteboard(const pf::Id& pasteboard) override;
};
