#pragma once

// What the key master tells its listener (the engine): the runtime protocol
// "LWKeymasterDelegate" with the instance methods
//   "lwkeymasterIsLockedChangedTo:"  void(bool locked)  — after unlock (NO) and lock (YES)
//   "firstUnlocked"                  void()             — the first first-unlock key arrived
// Both are sent synchronously on the thread that changed the key master.
// Either method may be left out; the key master sends only what the listener
// answers to.

#include "platform/runtime/Protocol.h"

pf::Protocol* LWKeymasterDelegateProtocol();

inline constexpr const char* kLWKeymasterIsLockedChangedSelector = "lwkeymasterIsLockedChangedTo:";
inline constexpr const char* kLWKeymasterFirstUnlockedSelector = "firstUnlocked";
