#pragma once

// Jotter shares one of its notes through the share sheet with a share
// extension the user picks.

#include <string>

namespace example {

// Writes a note into the running app's Documents folder, shares it as a file
// with the extension EXTENSION and waits (at most PATIENCE seconds) for the
// sheet to finish. Prints what happened; answers whether the sheet finished.
bool shareNote(const std::string& extension, double patience);

}  // namespace example
