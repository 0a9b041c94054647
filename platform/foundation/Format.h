#pragma once

// Formatting with the system's format strings (printf conversions plus %@ for
// an object's description), checked at run time: an argument of the wrong
// kind renders as "(bad arg)", a missing one as "(missing)"; nothing crashes.
//
// `format` takes its format only from a string literal, so text from outside
// can never act as a format. `formatTrusted` takes a run-time format for the
// few places that must (a format handed through from a caller's literal).
//
// Supported: %@ %s %d %i %u %ld %lu %lld %llu %c %f %e %g %x %X %o %p %%,
// flags "-", "0", "+", " ", "#", a width and a precision (".2"). Positional
// arguments and "*" widths are not supported and are copied as text.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/base/Export.h"

namespace pf {

class FormatArg;

// Customization point: a type T can be passed for %@ when an overload
// `std::optional<std::string> formatDescription(const T&)` is found by
// argument-dependent lookup (nullopt renders "(null)"), or when T has a
// member `description()` returning text.
template <typename T>
concept HasFormatDescription = requires(const T& t) {
  { formatDescription(t) } -> std::convertible_to<std::optional<std::string>>;
};
template <typename T>
concept HasDescriptionMember = requires(const T& t) {
  { t.description() } -> std::convertible_to<std::string>;
};

class PF_EXPORT FormatArg {
 public:
  enum class Kind { Int, UInt, Double, String, Char, Pointer, Object };

  FormatArg(bool b) : kind_(Kind::Int), i_(b ? 1 : 0) {}
  FormatArg(char c) : kind_(Kind::Char), i_(static_cast<unsigned char>(c)) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T v) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = static_cast<std::int64_t>(v);
    } else {
      kind_ = Kind::UInt;
      u_ = static_cast<std::uint64_t>(v);
    }
  }
  template <typename E>
  requires std::is_enum_v<E> FormatArg(E e) : FormatArg(static_cast<std::underlying_type_t<E>>(e)) {}
  FormatArg(double d) : kind_(Kind::Double), d_(d) {}
  FormatArg(float d) : kind_(Kind::Double), d_(d) {}
  // A C string; nullptr renders "(null)".
  FormatArg(const char* s) : kind_(Kind::String), isNull_(s == nullptr), s_(s ? s : "") {}
  FormatArg(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
  FormatArg(std::string_view s) : kind_(Kind::String), s_(s) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), p_(p) {}
  // nil object: "(null)" for %@ and %s, 0x0 for %p.
  FormatArg(std::nullptr_t) : kind_(Kind::Object), isNull_(true) {}
  template <typename T>
  requires(HasFormatDescription<T>) FormatArg(const T& t) : FormatArg(object(formatDescription(t))) {}
  template <typename T>
  requires(HasDescriptionMember<T> && !HasFormatDescription<T>) FormatArg(const T& t)
      : FormatArg(object(std::optional<std::string>(t.description()))) {}

  // An object for %@ given by its description; nullopt is nil.
  static FormatArg object(std::optional<std::string> description);
  // An object described only if the format uses it.
  static FormatArg lazyObject(std::function<std::string()> describe);

  Kind kind() const { return kind_; }

 private:
  FormatArg() = default;
  friend std::string formatTrusted(std::string_view, std::span<const FormatArg>);
  friend struct FormatRenderer;

  Kind kind_ = Kind::Object;
  bool isNull_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  const void* p_ = nullptr;
  std::function<std::string()> describe_;
};

// A format string that can only be made from a string literal (or another
// constant expression).
class PF_EXPORT FormatString {
 public:
  template <std::size_t N>
  consteval FormatString(const char (&text)[N]) : text_(text, N - 1) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// Formats with a run-time format. Use only for formats that come from this
// code, never for text from outside.
PF_EXPORT std::string formatTrusted(std::string_view fmt, std::span<const FormatArg> args);
inline std::string formatTrusted(std::string_view fmt, std::initializer_list<FormatArg> args) {
  return formatTrusted(fmt, std::span<const FormatArg>(args.begin(), args.size()));
}

inline std::string formatArgs(FormatString fmt, std::span<const FormatArg> args) {
  return formatTrusted(fmt.view(), args);
}

template <typename... Args>
std::string format(FormatString fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatTrusted(fmt.view(), std::span<const FormatArg>());
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return formatTrusted(fmt.view(), std::span<const FormatArg>(list, sizeof...(Args)));
  }
}

}  // namespace pf
