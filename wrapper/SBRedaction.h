#pragma once

// Debug lines that show URLs or launch options write a URL as its scheme,
// host, path and parameter names only: check-in answers carry sealed keys
// and configurations in their parameters.

#include <string>

#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"

// "scheme://host/path?name&name" without values, user, password or fragment.
std::string SBRedactedURL(const pf::URL& url);
// The same for a URL given as text; a text that is no URL is not shown.
std::string SBRedactedURLText(const std::string& text);
// Launch or open-URL options: every key; a URL value redacted, the source
// application as it is, other values by kind only.
std::string SBRedactedOptions(const pf::PlistDictionary& options);
