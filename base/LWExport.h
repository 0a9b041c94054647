#pragma once

// The SDK's libraries (lanternway, cloistra) are built with hidden symbols:
// what the host app, the wrapper and the tests call is marked LW_EXPORT, the C
// entry points and constants included. C and C++.
#define LW_EXPORT __attribute__((visibility("default")))
