#pragma once

// What the visibility check must tell apart: objects compared by address
// that a hidden library copies (a kSignature instance, a type_info), one
// whose type is exported, and a template whose copies nothing compares.

#include <typeinfo>

#define FIXTURE_EXPORT __attribute__((visibility("default")))

namespace pf {
struct Signature {
  int arity;
};
template <class... A>
inline constexpr Signature kSignature{sizeof...(A)};

struct Hidden {
  virtual ~Hidden() = default;
};
struct FIXTURE_EXPORT Exported {
  virtual ~Exported() = default;
};
template <class T>
struct TypedImp {
  virtual ~TypedImp() = default;
};
}  // namespace pf

// The library's view of each object.
FIXTURE_EXPORT const void* librarySignature();
FIXTURE_EXPORT const std::type_info& libraryHidden();
FIXTURE_EXPORT const std::type_info& libraryExported();
FIXTURE_EXPORT const std::type_info& libraryImp();
