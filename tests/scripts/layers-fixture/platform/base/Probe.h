#pragma once
#include "platform/base/Export.h"
#include "base/LWLog.h"  // crosses: the platform includes nothing of the SDK
