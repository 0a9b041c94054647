#pragma once

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSNull": the one object standing for nothing in
// collections.
class PF_EXPORT Null : public Object {
 public:
  ~Null() override;
  static Class* runtimeClass();
};

// C++ shortcuts: the shared instance (sent +null), and whether OBJECT is it.
PF_EXPORT Id nullObject();
PF_EXPORT bool isNullObject(const Object* object);

}  // namespace pf

namespace pf::msg::NSNull {
inline constinit const ClassMessage<Id()> null{"null"};
}  // namespace pf::msg::NSNull
