#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "platform/base/Export.h"
#include "platform/runtime/Concat.h"
#include "platform/runtime/Object.h"

namespace pf {

// An object holding one value of a non-object type (the OS boxes scalars in
// NSNumber / NSValue). Key-value coding and observing, performSelector: and
// setValue:forKey: box what a method answers and unbox what it takes.
// Runtime class "PFBoxedValue"; its description is the value's text for
// numbers, booleans and strings.
class PF_EXPORT BoxedValue : public Object {
 public:
  static Class* runtimeClass();
  virtual const std::type_info& valueType() const noexcept = 0;
  virtual std::string text() const = 0;
  virtual bool equals(const BoxedValue& other) const = 0;
};

// Exported so that a box has one type_info in the process (objectAs and
// unbox compare types across libraries).
template <class T>
class PF_EXPORT Boxed final : public BoxedValue {
 public:
  explicit Boxed(T value) : value_(std::move(value)) {}
  const T& value() const noexcept { return value_; }
  const std::type_info& valueType() const noexcept override { return typeid(T); }
  std::string text() const override {
    if constexpr (std::is_same_v<T, bool>) {
      return value_ ? "1" : "0";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(value_);
    } else if constexpr (std::is_convertible_v<const T&, std::string>) {
      return std::string(value_);
    } else {
      return concat({"<", typeid(T).name(), ">"});
    }
  }
  bool equals(const BoxedValue& other) const override {
    if constexpr (std::equality_comparable<T>) {
      auto* same = dynamic_cast<const Boxed<T>*>(&other);
      return same && same->value_ == value_;
    } else {
      return this == &other;
    }
  }

 private:
  T value_;
};

template <class T>
Id box(T value) {
  return makeOf<Boxed<std::decay_t<T>>>(BoxedValue::runtimeClass(), std::move(value));
}

// The boxed value when OBJECT is a box of exactly T, else null.
template <class T>
const T* unbox(const Id& object) {
  auto* boxed = dynamic_cast<const Boxed<T>*>(object.get());
  return boxed ? &boxed->value() : nullptr;
}

}  // namespace pf
