#pragma once

// The property-list files of the collection classes: what their own write
// and read methods do, through the door (FileOps, NSData's write).

#include <string>

#include "platform/foundation/Plist.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"

namespace pf::detail {

// Writes OBJECT as an XML property list, atomically when asked; false when
// it is not a property-list object or the write fails.
bool writePropertyList(const Object* object, const std::string& path, bool atomically);
bool writePropertyList(const Object* object, const URL& url, bool atomically);

// The file's property list as objects (mutable containers when asked), when
// its root has the type wanted; nil otherwise.
Id readPropertyList(const std::string& path, Plist::Type wanted, bool mutableContainers);
Id readPropertyList(const URL& url, Plist::Type wanted, bool mutableContainers);

}  // namespace pf::detail
