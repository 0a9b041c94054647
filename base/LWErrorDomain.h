#pragma once

// The SDK's error domain: the derived keys (facade) and the secure-file
// categories (keys unavailable) answer errors in it.

#include "base/LWExport.h"

extern "C" LW_EXPORT const char* const LWErrorDomain;
