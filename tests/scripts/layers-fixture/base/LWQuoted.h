#pragma once
#include "platform/foundation/Status.h"
#include "engine/core/Lanternway_impl.h"  // crosses: base is below the engine
