#pragma once

// The engine "Lanternway_impl": the one object behind the facade Lanternway.
// It is a runtime class because the application class, the app-delegate
// decorator and the wrapper reach it by selector (LanternwayImplMessages.h).

#include "engine/LWExport.h"
#include "engine/LanternwayImplMessages.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

class LW_EXPORT Lanternway_impl : public pf::Object {
 public:
  static pf::Class* runtimeClass();
};
