#pragma once

// The one converter between property-list values and value objects, used by
// the property-list writers and readers and by the keyed archiver.

#include <optional>

#include "platform/base/Export.h"
#include "platform/foundation/Plist.h"
#include "platform/runtime/Object.h"

namespace pf {

enum class Mutability { Immutable, MutableContainers };

// Strings, numbers (booleans, integers, reals), data, dates, arrays and
// dictionaries as objects; containers mutable when asked. A UID or a null
// value has no object: the answer is nil.
PF_EXPORT Id objectFromPlist(const Plist& value, Mutability mutability = Mutability::Immutable);

// The property-list value of an object graph of those kinds; nothing when
// an object is of another kind, a dictionary key is not a string or the
// graph is nested deeper than Plist::kMaxDepth (or holds a cycle).
PF_EXPORT std::optional<Plist> plistFromObject(const Object* object);

}  // namespace pf
