#include "engine/core/Lanternway_impl.h"
#include "engine/hooks/LWSwapkit.h"
#include "engine/credentials/Handoff.h"  // crosses: credentials sit above the facade
