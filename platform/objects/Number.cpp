/*
 * Holds one number under a kind tag and answers conversions, comparisons and text requests
 * according to that tag. The factories set the tag together with the field that matches it, and
 * nothing here changes either afterwards. The runtime class at the end is a thin layer whose
 * handlers call the native methods, so C++ callers and message senders get the same results.
 * Equality and hash both treat an integral double as an integer, so 3.0 and 3 match in each.
 */
#include "platform/objects/Number.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <functional>

#include "platform/objects/Coder.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {

Number::~Number() = default;

std::shared_ptr<Number> Number::ofBool(bool value) {
  auto n = make<Number>();
  n->kind_ = Kind::Bool;
  // Stored as 0 or 1 in the signed field, so booleans share the integer branches below and YES
  // equals 1 without a special case.
  n->i_ = value;
  return n;
}
std::shared_ptr<Number> Number::ofInteger(std::int64_t value) {
  auto n = make<Number>();
  // The kind is left at its default, Integer.
  n->i_ = value;
  return n;
}
std::shared_ptr<Number> Number::ofUnsigned(std::uint64_t value) {
  // Values that fit a signed integer become Integer, so the Unsigned kind occurs only above
  // INT64_MAX. sameValue depends on this: 5 made here and 5 made by ofInteger have the same kind.
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return ofInteger(static_cast<std::int64_t>(value));
  auto n = make<Number>();
  n->kind_ = Kind::Unsigned;
  n->u_ = value;
  return n;
}
std::shared_ptr<Number> Number::ofDouble(double value) {
  auto n = make<Number>();
  n->kind_ = Kind::Double;
  n->d_ = value;
  return n;
}

// NaN is true because it compares unequal to 0, and 0.5 is true although integerValue gives 0 for
// it.
bool Number::boolValue() const { return kind_ == Kind::Double ? d_ != 0 : kind_ == Kind::Unsigned ? u_ != 0 : i_ != 0; }

std::int64_t Number::integerValue() const {
  switch (kind_) {
    // Wraps instead of clamping: 9223372036854775808 comes out as INT64_MIN.
    case Kind::Unsigned: return static_cast<std::int64_t>(u_);
    case Kind::Double:
      // Out-of-range and NaN values clamp rather than overflow.
      if (std::isnan(d_)) return 0;
      // The literal rounds to 2^63 as a double, one past INT64_MAX, so the test must include
      // equality; casting that value would be undefined.
      if (d_ >= 9223372036854775807.0) return INT64_MAX;
      if (d_ <= -9223372036854775808.0) return INT64_MIN;
      // In range by now, so the cast only drops the fraction: -2.9 gives -2.
      return static_cast<std::int64_t>(d_);
    default: return i_;
  }
}

std::uint64_t Number::unsignedValue() const {
  if (kind_ == Kind::Unsigned) return u_;
  if (kind_ == Kind::Double) {
    // Negative doubles become 0, unlike negative integers, which wrap at the end of this method:
    // -1 turns into UINT64_MAX.
    if (std::isnan(d_) || d_ <= 0) return 0;
    if (d_ >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(d_);
  }
  return static_cast<std::uint64_t>(i_);
}

double Number::doubleValue() const {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Double: return d_;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    default: return static_cast<double>(i_);
  }
}

const char* Number::objCType() const {
  switch (kind_) {
    case Kind::Bool: return "c";
    case Kind::Unsigned: return "Q";
    case Kind::Double: return "d";
    default: return "q";
  }
}

bool Number::sameValue(const Number& other) const {
  if (kind_ == Kind::Double || other.kind_ == Kind::Double) {
    // Plain floating comparison, so NaN differs even from itself while 0.0 equals -0.0.
    if (kind_ == other.kind_) return d_ == other.d_;
    // A double equals an integer only when it holds exactly that integer.
    const Number& real = kind_ == Kind::Double ? *this : other;
    const Number& whole = kind_ == Kind::Double ? other : *this;
    // Rejects fractions, and NaN too, before any integer conversion.
    if (std::trunc(real.d_) != real.d_) return false;
    // Comparing as integers catches what rounding to double would hide: 9007199254740992.0 against
    // 9007199254740993 is equal as doubles but differs here.
    return whole.kind_ == Kind::Unsigned ? real.unsignedValue() == whole.u_ && real.d_ > 0
                                         : real.integerValue() == whole.i_ && real.d_ == static_cast<double>(whole.i_);
  }
  // An Unsigned value is above INT64_MAX, so it cannot equal a number held in the signed field;
  // differing kinds settle the answer.
  if (kind_ == Kind::Unsigned || other.kind_ == Kind::Unsigned) return kind_ == other.kind_ && u_ == other.u_;
  return i_ == other.i_;
}

namespace {

// The shortest digits that read back as the same double, written as the OS
// writes them: plainly while the decimal exponent lies in [-5, 17)
// ("1700000000", "1700000000.5", "0.0001"), in exponent form beyond
// ("1e+20", "1e-07").
std::string shortestDecimal(double value) {
  // NaN and infinities must leave early, since their printed form has no 'e' for the exponent
  // search below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  int precision = 17;
  char digits[40];
  // Tries one significant digit first and stops at the first text that reads back exactly: 0.1
  // passes at once as "1e-01". Seventeen digits are enough for any double, hence the starting
  // value of precision.
  for (int p = 1; p <= 17; ++p) {
    std::snprintf(digits, sizeof digits, "%.*e", p - 1, value);
    if (std::strtod(digits, nullptr) == value) {
      precision = p;
      break;
    }
  }
  std::snprintf(digits, sizeof digits, "%.*e", precision - 1, value);
  const int exponent = std::atoi(std::strchr(digits, 'e') + 1);
  char out[400];
  if (exponent >= -5 && exponent < 17) {
    // The decimals are the significant digits left after the integer part: 1700000000.5 has 11
    // digits and exponent 9, giving 11 - 1 - 9 = 1. A negative result, as for 1700000000 with 2
    // digits, becomes 0.
    std::snprintf(out, sizeof out, "%.*f", std::max(0, precision - 1 - exponent), value);
  } else {
    std::snprintf(out, sizeof out, "%.*g", precision, value);
  }
  return out;
}

}  // namespace

std::string Number::text() const {
  switch (kind_) {
    case Kind::Unsigned: return std::to_string(u_);
    case Kind::Double: return shortestDecimal(d_);
    // Booleans land here as well and print as "1" or "0".
    default: return std::to_string(i_);
  }
}

Class* Number::runtimeClass() {
  static Class* cls =
      ClassBuilder("NSNumber")
          .native<Number>()
          .protocol(secureCodingProtocol())
          .method(msg::NSNumber::numberWithBool, [](Class*, Sel, bool v) -> Id { return Number::ofBool(v); })
          .method(msg::NSNumber::numberWithInt, [](Class*, Sel, int v) -> Id { return Number::ofInteger(v); })
          .method(msg::NSNumber::numberWithInteger, [](Class*, Sel, Integer v) -> Id { return Number::ofInteger(v); })
          .method(msg::NSNumber::numberWithUnsignedInteger,
                  [](Class*, Sel, UInteger v) -> Id { return Number::ofUnsigned(v); })
          .method(msg::NSNumber::numberWithDouble, [](Class*, Sel, double v) -> Id { return Number::ofDouble(v); })
          .method(msg::NSNumber::boolValue, [](Number* self, Sel) { return self->boolValue(); })
          .method(msg::NSNumber::intValue, [](Number* self, Sel) { return static_cast<int>(self->integerValue()); })
          .method(msg::NSNumber::integerValue, [](Number* self, Sel) -> Integer { return self->integerValue(); })
          .method(msg::NSNumber::unsignedIntegerValue,
                  [](Number* self, Sel) -> UInteger { return self->unsignedValue(); })
          .method(msg::NSNumber::doubleValue, [](Number* self, Sel) { return self->doubleValue(); })
          .method(msg::NSNumber::objCType, [](Number* self, Sel) { return std::string(self->objCType()); })
          .method(msg::NSNumber::stringValue, [](Number* self, Sel) { return self->text(); })
          .method(msg::NSNumber::isEqualToNumber,
                  [](Number* self, Sel, const Id& other) {
                    const auto* number = objectAs<Number>(other.get());
                    return number && self->sameValue(*number);
                  })
          .method(msg::NSObject::isEqual,
                  [](Number* self, Sel, const Id& other) { return msg::NSNumber::isEqualToNumber(self, other); })
          .method(msg::NSObject::hash,
                  [](Number* self, Sel) -> UInteger {
                    // Equal numbers hash alike: integral values by their integer.
                    double d = self->doubleValue();
                    // 2.5 hashes as a double, while 3.0 goes on to the integer hash and meets the
                    // integer 3 there.
                    if (self->kind() == Number::Kind::Double && std::trunc(d) != d) return std::hash<double>{}(d);
                    return std::hash<std::int64_t>{}(self->integerValue());
                  })
          .method(msg::NSObject::description, [](Number* self, Sel) { return self->text(); })
          .method(msg::NSObject::copyWithZone, [](Number* self, Sel, void*) { return retain(self); })
          // Numbers are always archived inline, as property-list values.
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder, [](Number*, Sel, const Id&) {})
          .method(msg::NSCoding::initWithCoder, [](Number*, Sel, const Id&) { return Id(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("NSNumber", &Number::runtimeClass);

}  // namespace pf
