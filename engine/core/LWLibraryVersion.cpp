/*
 * Returns a string literal with static storage, so callers must not free it.
 */
#include "engine/core/LWLibraryVersion.h"

extern "C" const char* LWLibraryVersion(void) { return "1.0.0"; }
