#pragma once

// Core Graphics' value types: points, sizes and rectangles in points
// (doubles, as CGFloat is on 64-bit devices), and a colour as four
// components (CGColor is a value here: nothing about it is shared state).

#include <algorithm>
#include <string>

#include "platform/base/Export.h"
#include "platform/runtime/TypeEncoding.h"

namespace pf {

struct PF_EXPORT CGPoint {
  double x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct PF_EXPORT CGSize {
  double width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct PF_EXPORT CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;

  static CGRect make(double x, double y, double width, double height) { return {{x, y}, {width, height}}; }
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
};

inline constexpr CGRect CGRectZero{};

// Red, green, blue and alpha in 0...1 (device RGB).
struct PF_EXPORT CGColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const CGColor&) const = default;
  bool isClear() const { return alpha <= 0; }
};

PF_EXPORT std::string describeRect(const CGRect& rect);

template <>
struct TypeEncoding<CGPoint> {
  static std::string get() { return "{CGPoint=dd}"; }
};
template <>
struct TypeEncoding<CGSize> {
  static std::string get() { return "{CGSize=dd}"; }
};
template <>
struct TypeEncoding<CGRect> {
  static std::string get() { return "{CGRect={CGPoint=dd}{CGSize=dd}}"; }
};
template <>
struct TypeEncoding<CGColor> {
  static std::string get() { return "^{CGColor=}"; }
};

}  // namespace pf
