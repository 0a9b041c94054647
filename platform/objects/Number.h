#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"

namespace pf {

class Class;

// The runtime class "NSNumber": a boolean, a signed or unsigned 64-bit
// integer or a double. Numbers of different kinds are equal when their
// values are (YES equals 1), as on the OS.
class PF_EXPORT Number : public Object {
 public:
  enum class Kind { Bool, Integer, Unsigned, Double };

  Number() = default;
  static std::shared_ptr<Number> ofBool(bool value);
  static std::shared_ptr<Number> ofInteger(std::int64_t value);
  static std::shared_ptr<Number> ofUnsigned(std::uint64_t value);
  static std::shared_ptr<Number> ofDouble(double value);
  ~Number() override;

  static Class* runtimeClass();

  Kind kind() const { return kind_; }
  bool boolValue() const;
  std::int64_t integerValue() const;
  std::uint64_t unsignedValue() const;
  double doubleValue() const;
  // The OS's type encoding: "c" (a boolean), "q", "Q" or "d".
  const char* objCType() const;
  bool sameValue(const Number& other) const;
  std::string text() const;

 private:
  Kind kind_ = Kind::Integer;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
};

// C++ shortcuts.
inline Id makeBool(bool value) { return Number::ofBool(value); }
inline Id makeInteger(std::int64_t value) { return Number::ofInteger(value); }
inline Id makeDouble(double value) { return Number::ofDouble(value); }

}  // namespace pf

namespace pf::msg::NSNumber {
inline constinit const ClassMessage<Id(bool)> numberWithBool{"numberWithBool:"};
inline constinit const ClassMessage<Id(int)> numberWithInt{"numberWithInt:"};
inline constinit const ClassMessage<Id(Integer)> numberWithInteger{"numberWithInteger:"};
inline constinit const ClassMessage<Id(UInteger)> numberWithUnsignedInteger{"numberWithUnsignedInteger:"};
inline constinit const ClassMessage<Id(double)> numberWithDouble{"numberWithDouble:"};
inline constinit const Message<bool()> boolValue{"boolValue"};
inline constinit const Message<int()> intValue{"intValue"};
inline constinit const Message<Integer()> integerValue{"integerValue"};
inline constinit const Message<UInteger()> unsignedIntegerValue{"unsignedIntegerValue"};
inline constinit const Message<double()> doubleValue{"doubleValue"};
inline constinit const Message<std::string()> objCType{"objCType"};
inline constinit const Message<std::string()> stringValue{"stringValue"};
inline constinit const Message<bool(const Id&)> isEqualToNumber{"isEqualToNumber:"};
}  // namespace pf::msg::NSNumber
