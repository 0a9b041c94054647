#include "platform/runtime/Message.h"

namespace pf::detail {

Sel internMessage(std::atomic<Sel>& slot, const char* name) {
  // Racing first sends intern the same text and store the same pointer.
  Sel s = sel(name);
  slot.store(s, std::memory_order_release);
  return s;
}

}  // namespace pf::detail
