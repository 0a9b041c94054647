/*
 * Exposes the header's version constant through an unmangled C symbol.
 */
#include "wrapper/QVSBWrapperVersion.h"

extern "C" const char* QVSBWrapperVersion(void) { return kQVSBWrapperVersion; }
