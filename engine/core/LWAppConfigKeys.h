#pragma once

// The SDK's reserved keys of the administrator's app configuration that the
// engine reads, and the user-defaults keys of the file-logging switch.

#include "base/LWExport.h"

// A level name ("Debug", "Verbose", "Info", anything else is Status).
extern "C" LW_EXPORT const char* const LWLLogLevelKey;
// A date: the level above holds until then (Verbose and Debug need one).
extern "C" LW_EXPORT const char* const LWLExpirationKey;
// "Yes" (any case) switches logging to file on.
extern "C" LW_EXPORT const char* const LWLLoggingToFileKey;
// "Yes" (any case) switches the external HTTP stack on; absent, the host
// app's own switch holds.
extern "C" LW_EXPORT const char* const LWLChromiumKey;
extern "C" LW_EXPORT const char* const LWTGlobalHTTPProxyURL;
extern "C" LW_EXPORT const char* const LWConfigEnableBlurringKey;

// The level in force when file logging was last switched on, and the switch.
inline constexpr const char* kLWLogLevelDefaultsKey = "LWLogLevel";
inline constexpr const char* kLWLoggingToFileEnabledDefaultsKey = "LWLoggingToFileEnabled";
