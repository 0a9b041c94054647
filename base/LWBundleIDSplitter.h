#pragma once

// What separates the parts of a bundle identifier. The open-in rules and the
// wrapper's activity checks both split identifiers with it; it is defined
// here once so that a file may include both.

inline constexpr const char* kLWBundleIDSplitter = ".";
