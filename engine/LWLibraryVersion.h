#pragma once

// Version of the Lanternway library, as reported at start and in check-ins.
extern "C" const char* LWLibraryVersion(void);
