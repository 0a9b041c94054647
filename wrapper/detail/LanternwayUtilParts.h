#pragma once

// The bodies of LanternwayUtil's snapshot, wipe and passcode methods, which
// its class definition registers.

#include <optional>

#include "platform/device/PasteboardStore.h"
#include "platform/runtime/ClassBuilder.h"

namespace cloistra::detail {
void addSnapshotMethods(pf::ClassBuilder& builder);
void addWipeMethods(pf::ClassBuilder& builder);
void addPasscodeMethods(pf::ClassBuilder& builder);
// The SDK object the utility holds, when it is set and ready.
pf::Id readyLanternway(pf::Object* util);
// The SDK object the utility holds (ready or not).
pf::Id heldLanternway(pf::Object* util);
// The snapshot field.
std::optional<pf::PasteboardItems>& snapshotOf(pf::Object* util);
}  // namespace cloistra::detail
