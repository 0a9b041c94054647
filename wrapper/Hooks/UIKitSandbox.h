#pragma once

// The hook families on UIKit classes: Copy and Cut on the edit-menu bar,
// the menu items, the open-in targets, print availability and the share
// sheet. Each installer runs once, from CloistraInit, and never lets an
// exception out.

#include "base/LWExport.h"

extern "C" {
LW_EXPORT void UICalloutBarSandboxInit(void);
LW_EXPORT void UIMenuControllerSandboxInit(void);
LW_EXPORT void UIDocumentInteractionControllerSandboxInit(void);
LW_EXPORT void UIPrintInteractionControllerSandboxInit(void);
LW_EXPORT void UIActivityViewControllerSandboxInit(void);
}
