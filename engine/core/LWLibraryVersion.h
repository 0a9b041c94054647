#pragma once

#include "base/LWExport.h"

// Version of the Lanternway library, as reported at start and in check-ins.
extern "C" LW_EXPORT const char* LWLibraryVersion(void);
