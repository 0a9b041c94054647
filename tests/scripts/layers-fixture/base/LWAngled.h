#pragma once
#include <vector>
#include <engine/core/Lanternway_impl.h>  // crosses: the angled form is read too
