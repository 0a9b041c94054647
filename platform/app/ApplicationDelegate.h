#pragma once

#include "platform/base/Export.h"

namespace pf {

class Protocol;

// The protocol "UIApplicationDelegate" (adopts NSObject): the delegate
// messages of Application.h (msg::UIApplicationDelegate), every one
// optional. Registered when the platform loads, so
// lookUpProtocol("UIApplicationDelegate") finds it.
PF_EXPORT Protocol* applicationDelegateProtocol();

}  // namespace pf
