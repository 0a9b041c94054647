#pragma once

#include "base/LWExport.h"

// Version that the wrapper hands to the SDK at set-up.
extern "C" LW_EXPORT const char* QVSBWrapperVersion(void);
