#pragma once

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"

namespace pf {

// How an associated value is held (objc_AssociationPolicy).
enum class AssociationPolicy {
  // Not retained. Held as a zeroing weak reference, so a read after the value
  // died answers null instead of a dangling object.
  Assign,
  RetainNonatomic,
  CopyNonatomic,  // stores the value's "copy"
  Retain,
  Copy,
  Weak,  // zeroing weak reference
};

// Associates VALUE with OBJECT under KEY (any address, usually of a private
// static variable); a null value removes the association. Strong values are
// released when the owner goes.
PF_EXPORT void setAssociatedObject(const Object* object, const void* key, Id value, AssociationPolicy policy);
// The associated value, or null (also once a weak value has gone).
PF_EXPORT Id getAssociatedObject(const Object* object, const void* key);
PF_EXPORT void removeAssociatedObjects(const Object* object);

}  // namespace pf
