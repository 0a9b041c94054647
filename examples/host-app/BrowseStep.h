#pragma once

// What the user of Example Notes does in the step "browse": opens pages in
// the app, which loads each with a URL session of its own, as any app does;
// the SDK decides for each request whether it goes through the company's
// gateway. The input "browse <url> <url> ..." names the pages.

#include <optional>
#include <string>

#include "HostAppDelegate.h"

namespace example {

// Whether INPUT asks for the browse step.
bool isBrowseInput(const std::optional<std::string>& input);

// Loads each page of INPUT in turn and prints what the app got
// ("[<tag>] loaded url=... | status=... | body=..." or "... | error=...").
void browse(HostAppDelegate& delegate, const std::string& input);

}  // namespace example
