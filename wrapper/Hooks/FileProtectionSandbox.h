#pragma once

// The file-protection hook families: after a successful write through the
// common Foundation and UIKit write methods, an item without a protection
// class, or with NSFileProtectionNone, gets
// NSFileProtectionCompleteUntilFirstUserAuthentication; any other class is
// kept. They read no policy and act from load on.

#include <string>

#include "base/LWExport.h"
#include "platform/runtime/Message.h"

namespace cloistra::msg::NSFileManager_Helpers {
inline constinit const pf::Message<void(const std::string& path)> forceFileProtectionForItemAtPath{
    "forceFileProtectionForItemAtPath:"};
}  // namespace cloistra::msg::NSFileManager_Helpers

extern "C" {
LW_EXPORT void NSArraySandboxInit(void);
LW_EXPORT void NSDataSandboxInit(void);
LW_EXPORT void NSDictionarySandboxInit(void);
LW_EXPORT void NSFileManagerSandboxInit(void);
LW_EXPORT void NSFileWrapperSandboxInit(void);
LW_EXPORT void NSKeyedArchiverSandboxInit(void);
LW_EXPORT void NSPersistentStoreCoordinatorSandboxInit(void);
LW_EXPORT void NSStringSandboxInit(void);
LW_EXPORT void UIDocumentSandboxInit(void);
}
