#pragma once

// The layers of decoration on one object, bottom first, attached to it as an
// associated value.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

#include "platform/base/ThreadAnnotations.h"

namespace lw::detail {

struct DecorationLayer {
  pf::Class* decorator = nullptr;
  pf::Class* shadow = nullptr;
  pf::Class* original = nullptr;  // the object's class below this layer
  pf::Id reflection;              // an LWObjectReflection
};

struct DecorationStack : pf::Object {
  mutable pf::Mutex mutex;
  std::vector<DecorationLayer> layers PF_GUARDED_BY(mutex);
};

// OBJECT's stack; null when it has none and CREATE is false.
std::shared_ptr<DecorationStack> decorationStackOf(const pf::Object* object, bool create);
void dropDecorationStack(const pf::Object* object);
// A copy of the layer whose shadow class is SHADOW.
std::optional<DecorationLayer> decorationLayer(const pf::Object* object, const pf::Class* shadow);

}  // namespace lw::detail
