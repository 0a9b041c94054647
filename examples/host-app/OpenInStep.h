#pragma once

// What the user of Example Notes does in the step "openin": writes a note to
// a document in the app's Documents folder and offers it, through the
// system's open-in menu (a document interaction controller), to one app and
// then another. The SDK's open-in policy decides what each app receives. The
// input "openin <file name> <bundle identifier> ..." names the document and
// the apps, in the order the user picks them.

#include <optional>
#include <string>

#include "HostAppDelegate.h"

namespace example {

// Whether INPUT asks for the open-in step.
bool isOpenInInput(const std::optional<std::string>& input);

// Offers the document of INPUT to each app in turn and prints what the app
// received ("[<tag>] sent to <app> | name=... | contents=..." or
// "... | file=none"); the notice the SDK gives the app's delegate follows.
void openIn(HostAppDelegate& delegate, const std::string& input);

}  // namespace example
