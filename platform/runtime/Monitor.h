#pragma once

#include <utility>

#include "platform/base/Export.h"
#include "platform/runtime/Object.h"

namespace pf {

// A synchronized section on an object's own recursive monitor
// (@synchronized): the same thread may enter it again; a null object
// synchronizes nothing.
//   { pf::Synchronized guard(obj.get()); ... }
class PF_EXPORT Synchronized {
 public:
  explicit Synchronized(const Object* object);
  ~Synchronized();
  Synchronized(const Synchronized&) = delete;
  Synchronized& operator=(const Synchronized&) = delete;

 private:
  const Object* object_;
};

template <class F>
decltype(auto) synchronized(const Object* object, F&& body) {
  Synchronized guard(object);
  return std::forward<F>(body)();
}

}  // namespace pf
