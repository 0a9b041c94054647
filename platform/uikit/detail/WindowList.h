#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/runtime/Object.h"

namespace pf {
class Window;
}

namespace pf::detail {

// The app process's windows: every window weakly, the visible ones strongly
// (a shown window stays on screen without an owner), and the key window.
// Main thread only.
struct WindowList {
  std::vector<std::weak_ptr<Window>> windows;
  std::vector<Id> visible;
  WeakId key;
  std::uint64_t made = 0;

  static WindowList& current();
};

}  // namespace pf::detail
