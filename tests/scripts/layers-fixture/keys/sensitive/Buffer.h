#pragma once
#include "keys/sensitive/detail/Own.h"
#include <platform/base/Export.h>
#include <keys/keymaster/LWKeymaster.h>  // crosses: sensitive is below the key master
