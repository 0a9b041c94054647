/*
 * Defines the one domain string, with C linkage, for every user.
 */
#include "base/LWErrorDomain.h"

extern "C" const char* const LWErrorDomain = "LWErrorDomain";
