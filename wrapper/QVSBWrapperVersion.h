#pragma once

// Version that the wrapper hands to the SDK at set-up.
extern "C" const char* QVSBWrapperVersion(void);
