/*
 * Turns a printf-like format and a list of type-tagged arguments into text. formatTrusted walks
 * the format once, copies literal runs, parses each conversion into a Spec and takes the next
 * argument for it; FormatRenderer tries appendPlain for the simple cases and falls back to render
 * for the rest. The printf specification is rebuilt here to match the argument's stored type
 * instead of being copied from the format, so a mismatch ends as marker text and does not reach
 * snprintf.
 */
#include "platform/foundation/Format.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace pf {

FormatArg FormatArg::object(std::optional<std::string> description) {
  FormatArg a;
  a.kind_ = Kind::Object;
  a.isNull_ = !description.has_value();
  if (description) a.s_ = std::move(*description);
  return a;
}

// An empty function stands for nil. Otherwise it runs only when a %@ consumes this argument, so
// whatever it captured must still be alive at that point.
FormatArg FormatArg::lazyObject(std::function<std::string()> describe) {
  FormatArg a;
  a.kind_ = Kind::Object;
  a.isNull_ = !describe;
  a.describe_ = std::move(describe);
  return a;
}

namespace {

constexpr const char* kBadArg = "(bad arg)";
constexpr const char* kMissing = "(missing)";
constexpr int kMaxWidth = 4096;  // keeps absurd widths from allocating a lot

// One parsed conversion. A width or precision of -1 means none was given; a precision of 0 is a
// real one and cuts a string to nothing.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  bool wide = false;  // l, ll, q, j, z, t
  char conversion = 0;
  bool leftAlign() const { return flags.find('-') != std::string::npos; }
  // Leaves out the length modifier and conversion, which the caller appends to suit the stored
  // type: %-8.3ld gives "%-8.3" here, and render adds "lld".
  std::string printfPrefix() const {
    std::string s;
    s.reserve(24);
    s.push_back('%');
    s.append(flags);
    if (width >= 0) s.append(std::to_string(width));
    if (precision >= 0) {
      s.push_back('.');
      s.append(std::to_string(precision));
    }
    return s;
  }
};

// Prints twice: the first call only measures, the second fills a buffer with one extra byte for
// the terminator, which resize then drops. A failure and an empty result, such as 0 with %.0d,
// both give an empty string.
std::string printfString(const std::string& spec, auto value) {
  int n = std::snprintf(nullptr, 0, spec.c_str(), value);
  if (n <= 0) return {};
  std::string out(std::size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), spec.c_str(), value);
  out.resize(std::size_t(n));
  return out;
}

// Both limits count bytes, the cut comes before the fill, and the fill is spaces whatever the
// flags say: hello with %-6.3s becomes hel and three spaces.
std::string pad(std::string text, const Spec& spec, bool applyPrecision) {
  if (applyPrecision && spec.precision >= 0 && text.size() > std::size_t(spec.precision)) {
    text.resize(std::size_t(spec.precision));
  }
  if (spec.width > 0 && text.size() < std::size_t(spec.width)) {
    std::string fill(std::size_t(spec.width) - text.size(), ' ');
    text = spec.leftAlign() ? text + fill : fill + text;
  }
  return text;
}

// Keeps 15 digits if they read back as the same double, otherwise uses 17, which are enough for
// any double. So 0.1 stays 0.1, while 0.1 + 0.2 shows as 0.30000000000000004.
std::string shortestDouble(double d) {
  std::string s = printfString(std::string("%.15g"), d);
  if (std::strtod(s.c_str(), nullptr) != d) s = printfString(std::string("%.17g"), d);
  return s;
}

}  // namespace

struct FormatRenderer {
  // The value an unsigned conversion shows; false when A is not an integer.
  static bool unsignedValue(const Spec& spec, const FormatArg& a, unsigned long long& v) {
    using K = FormatArg::Kind;
    if (a.kind_ == K::UInt) {
      v = a.u_;
    } else if (a.kind_ == K::Int || a.kind_ == K::Char) {
      // As C would show a negative value: two's complement at the width
      // of the argument (32 bits without a length modifier when it fits).
      bool fits32 =
          a.i_ >= std::numeric_limits<std::int32_t>::min() && a.i_ <= std::numeric_limits<std::int32_t>::max();
      // -1 gives ffffffff with %x and sixteen f's with %lx; -5000000000 needs more than 32 bits
      // and is shown at 64 even without a modifier.
      v = (!spec.wide && fits32) ? (unsigned long long)(std::uint32_t)(std::int32_t)a.i_ : (unsigned long long)a.i_;
    } else {
      return false;
    }
    return true;
  }

  // Appends the commonest conversions (no flags, width or precision: a log
  // line's %@, %s, %d, %ld, %u, %x) straight to OUT, as render would show
  // them; false for everything else, which render takes.
  static bool appendPlain(std::string& out, const Spec& spec, const FormatArg& a) {
    using K = FormatArg::Kind;
    if (!spec.flags.empty() || spec.width >= 0 || spec.precision >= 0 || a.isNull_) return false;
    auto number = [&out](auto value, int base) {
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
      out.append(digits, end);
      return true;
    };
    switch (spec.conversion) {
      case 'd':
      case 'i':
        if (a.kind_ == K::Int || a.kind_ == K::Char) return number(static_cast<long long>(a.i_), 10);
        if (a.kind_ == K::UInt) return number(static_cast<unsigned long long>(a.u_), 10);
        return false;
      case 'u':
      case 'x': {
        unsigned long long v;
        return unsignedValue(spec, a, v) && number(v, spec.conversion == 'u' ? 10 : 16);
      }
      case 's':
      case '@':
        if (a.kind_ == K::String) {
          out.append(a.s_);
          return true;
        }
        if (spec.conversion == '@' && a.kind_ == K::Object) {
          out.append(a.describe_ ? a.describe_() : a.s_);
          return true;
        }
        return false;
      default: return false;
    }
  }

  static std::string render(const Spec& spec, const FormatArg& a) {
    using K = FormatArg::Kind;
    switch (spec.conversion) {
      case 'd':
      case 'i':
        // Stored integers are 64 bits wide, so ll replaces whatever length the format gave. An
        // unsigned argument keeps its unsigned form below, so a value above INT64_MAX does not
        // turn negative.
        if (a.kind_ == K::Int || a.kind_ == K::Char) return printfString(spec.printfPrefix() + "lld", (long long)a.i_);
        if (a.kind_ == K::UInt) return printfString(spec.printfPrefix() + "llu", (unsigned long long)a.u_);
        return kBadArg;
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        if (!unsignedValue(spec, a, v)) return kBadArg;
        return printfString(spec.printfPrefix() + "ll" + spec.conversion, v);
      }
      case 'c':
        if (a.kind_ == K::Char || a.kind_ == K::Int) return pad(std::string(1, char(a.i_)), spec, false);
        if (a.kind_ == K::UInt) return pad(std::string(1, char(a.u_)), spec, false);
        return kBadArg;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (a.kind_ == K::Double) return printfString(spec.printfPrefix() + spec.conversion, a.d_);
        return kBadArg;
      case 's':
        // Precision is not applied here, so %.2s still shows the whole marker.
        if (a.isNull_ && (a.kind_ == K::String || a.kind_ == K::Object)) return pad("(null)", spec, false);
        if (a.kind_ == K::String) return pad(a.s_, spec, true);
        return kBadArg;
      case '@':
        if (a.isNull_ && (a.kind_ == K::String || a.kind_ == K::Object)) return pad("(null)", spec, false);
        switch (a.kind_) {
          case K::Object: return pad(a.describe_ ? a.describe_() : a.s_, spec, true);
          case K::String: return pad(a.s_, spec, true);
          case K::Int: return pad(std::to_string(a.i_), spec, false);
          case K::UInt: return pad(std::to_string(a.u_), spec, false);
          case K::Double: return pad(shortestDouble(a.d_), spec, false);
          default: return kBadArg;
        }
      case 'p':
        if (a.kind_ == K::Pointer) {
          return pad(printfString(std::string("0x%llx"), (unsigned long long)reinterpret_cast<std::uintptr_t>(a.p_)),
                     spec, false);
        }
        if (a.kind_ == K::Object && a.isNull_) return pad("0x0", spec, false);
        return kBadArg;
      default: return kBadArg;
    }
  }
};

std::string formatTrusted(std::string_view fmt, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    char c = fmt[i];
    if (c != '%') {
      std::size_t end = fmt.find('%', i);
      if (end == std::string_view::npos) end = fmt.size();
      out.append(fmt.substr(i, end - i));
      i = end;
      continue;
    }
    const std::size_t start = i++;
    Spec spec;
    while (i < fmt.size() && std::strchr("-0+ #", fmt[i]) && fmt[i] != '\0') spec.flags += fmt[i++];
    // Leaves the target untouched when no digit follows. Capping at every step, not at the end,
    // keeps n from overflowing however many digits there are: 99999 reaches 4096 at its fourth
    // digit and stays there.
    auto readNumber = [&](int& target) {
      if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return;
      long long n = 0;
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        n = std::min<long long>(n * 10 + (fmt[i] - '0'), kMaxWidth);
        ++i;
      }
      target = int(n);
    };
    readNumber(spec.width);
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      // A dot without digits means precision 0, as in printf.
      spec.precision = 0;
      readNumber(spec.precision);
    }
    while (i < fmt.size() && std::strchr("hlqLjzt", fmt[i]) && fmt[i] != '\0') {
      if (fmt[i] != 'h' && fmt[i] != 'L') spec.wide = true;
      ++i;
    }
    if (i >= fmt.size()) {  // a lone "%" at the end: kept as text
      out.append(fmt.substr(start));
      break;
    }
    spec.conversion = fmt[i++];
    if (spec.conversion == '%') {
      out += '%';
      continue;
    }
    if (!std::strchr("@sdiuxXocfFeEgGaAp", spec.conversion)) {  // not supported: kept as text
      // No argument is consumed, so later conversions keep their places. In %1$@ the 1 is read as
      // a width and $ as the conversion: "%1$" is copied here and the @ follows as ordinary text.
      out.append(fmt.substr(start, i - start));
      continue;
    }
    if (next >= args.size()) {
      out += kMissing;
      continue;
    }
    const FormatArg& arg = args[next++];
    // When appendPlain answers false it has added nothing to out, so render starts from a clean
    // position.
    if (!FormatRenderer::appendPlain(out, spec, arg)) out += FormatRenderer::render(spec, arg);
  }
  return out;
}

}  // namespace pf
