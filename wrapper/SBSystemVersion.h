#pragma once

// Whether the OS version (UIDevice systemVersion) is below FLOOR, compared
// numerically part by part ("10.0" is above "6.0").
bool SBSystemVersionBelow(const char* floor);
