#pragma once

#include <functional>
#include <vector>

#include "platform/runtime/Object.h"

namespace pf::detail {

// Loads an object of CLS from every item that can give one, then hands them,
// in item order, to DONE on the main queue. Answers a progress.
Id loadObjects(const std::vector<Id>& items, Class* cls, std::function<void(const std::vector<Id>&)> done);

}  // namespace pf::detail
