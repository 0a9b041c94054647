#include "wrapper/QVSBWrapperVersion.h"

#include "wrapper/CloistraInit.h"

extern "C" const char* QVSBWrapperVersion(void) { return kQVSBWrapperVersion; }
