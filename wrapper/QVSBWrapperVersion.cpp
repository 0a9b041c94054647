#include "wrapper/QVSBWrapperVersion.h"

extern "C" const char* QVSBWrapperVersion(void) { return "4.2.0.18"; }
