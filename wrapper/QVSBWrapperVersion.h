#pragma once

#include "base/LWExport.h"

// "4.2.0.18": written in the first line and handed to the SDK.
inline constexpr const char* kQVSBWrapperVersion = "4.2.0.18";

// Version that the wrapper hands to the SDK at set-up.
extern "C" LW_EXPORT const char* QVSBWrapperVersion(void);
