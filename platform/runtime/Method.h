#pragma once

#include <atomic>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Selector.h"

namespace pf {

class Imp;
namespace detail {
struct RuntimeAccess;
}

// One entry of a class's method table: a selector, its type encoding and the
// current implementation. Entries are never freed, so a Method* stays valid for
// the life of the process; the implementation is swapped atomically by
// methodExchangeImplementations / methodSetImplementation.
class PF_EXPORT Method {
 public:
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  Sel name() const noexcept { return sel_; }
  const Imp* implementation() const noexcept { return imp_.load(std::memory_order_acquire); }
  // The encoding the method was added with, e.g. "v@:@".
  const std::string& typeEncoding() const noexcept { return types_; }
  // True only for the per-selector "not found" marker kept in method caches.
  bool isMissingMarker() const noexcept { return missing_; }

 private:
  friend struct detail::RuntimeAccess;
  friend class SelectorTable;
  Method(Sel sel, const Imp* imp, std::string types, bool missing = false)
      : sel_(sel), imp_(imp), types_(std::move(types)), missing_(missing) {}

  Sel sel_;
  std::atomic<const Imp*> imp_;
  std::string types_;
  bool missing_;
};

}  // namespace pf
