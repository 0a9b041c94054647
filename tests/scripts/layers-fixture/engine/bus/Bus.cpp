#include "engine/activity/LWActivityLogger.h"
#include "policy/LWAppConfigurations.h"
#include "dlp/LWPasteboardManager.h"  // crosses: the engine is below the user-interface protections
