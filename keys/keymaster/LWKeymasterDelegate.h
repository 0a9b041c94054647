#pragma once

// What the key master tells its listener (the engine): the runtime protocol
// "LWKeymasterDelegate" with the instance methods below, both sent
// synchronously on the thread that changed the key master. Either method may
// be left out; the key master sends only what the listener answers to.

#include "base/LWExport.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Protocol.h"

LW_EXPORT pf::Protocol* LWKeymasterDelegateProtocol();

namespace lw::msg::LWKeymasterDelegate {
// After unlock (NO) and lock (YES).
inline constinit const pf::Message<void(bool locked)> lwkeymasterIsLockedChangedTo{"lwkeymasterIsLockedChangedTo:"};
// The first first-unlock key arrived.
inline constinit const pf::Message<void()> firstUnlocked{"firstUnlocked"};
}  // namespace lw::msg::LWKeymasterDelegate
