#pragma once

// The pasteboard selector map: each reading and writing selector that an APP
// proxy of a pasteboard reroutes, to "sb_" followed by its name. Made once
// per process, never changed.

#include <map>
#include <string>

#include "base/LWExport.h"

extern "C" LW_EXPORT void UIPasteboardMethodCreateMapping(void);

// The map, built on first use.
LW_EXPORT const std::map<std::string, std::string>& LWPasteboardSelectorMap();
