#pragma once

#include <string>
#include <string_view>

#include "platform/base/Export.h"

namespace pf {

class Method;
namespace detail {
struct RuntimeAccess;
}

// A method name, interned: two selectors with the same text are the same
// pointer, so selectors compare and hash by address. The text is the OS's own
// selector string, colons included ("application:openURL:options:").
class PF_EXPORT Selector {
 public:
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  const std::string& name() const noexcept { return name_; }

 private:
  friend class SelectorTable;
  friend class Class;
  friend struct detail::RuntimeAccess;
  explicit Selector(std::string name);

  std::string name_;
  // The "no such method" marker that method caches store for this selector.
  Method* missing_ = nullptr;
};

using Sel = const Selector*;

// Interns NAME, a selector built at run time. Thread-safe; a typed message
// (Message.h) interns its own once.
PF_EXPORT Sel sel(std::string_view name);

// The selector's text, "(null)" for a null selector.
PF_EXPORT const std::string& selName(Sel s) noexcept;

}  // namespace pf
