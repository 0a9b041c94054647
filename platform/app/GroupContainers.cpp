/*
 * Adds a method to the file manager's runtime class when the library loads; each call asks the
 * current app process for the group's folder and returns it as a directory URL.
 */
#include "platform/app/GroupContainers.h"

#include "platform/app/AppProcess.h"
#include "platform/app/FileManager.h"
#include "platform/runtime/LoadCode.h"

namespace pf {

PF_LOAD_CODE(groupContainers) {
  addMethod(FileManager::runtimeClass(), msg::NSFileManager::containerURLForSecurityApplicationGroupIdentifier,
            [](Object*, Sel, const std::string& group) -> std::optional<URL> {
              auto dir = AppProcess::require().groupContainer(group);
              // An empty path means no container, which callers see as nil.
              if (dir.empty()) return std::nullopt;
              return URL::fileURL(dir.string(), true);
            });
}

}  // namespace pf
