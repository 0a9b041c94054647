/*
 * Defines the runtime class UIColor, whose objects hold four doubles that do not change after
 * construction. The factory and the initializer both build a new object, and equality, hash,
 * description and archiving all read the same components. Archiving writes the colour twice, as
 * exact doubles and as short text; reading prefers the doubles and falls back to the text.
 */
#include "platform/uikit/Color.h"

#include <cstdio>
#include <functional>
#include <string>

#include "platform/objects/Coder.h"
#include "platform/objects/Data.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"

namespace pf {
namespace {

// The archive's colour spaces, with AppKit's numbers: 1 calibrated RGB,
// 2 device RGB, 3 calibrated white, 4 device white. UIKit writes its RGB
// colours as device RGB (2) beside its own keys, so a reader that knows
// only the AppKit form ("NSRGB" text) gets the colour too; both RGB
// spaces and both white spaces are read.
constexpr int kDeviceRGB = 2;

// Serves both the archive's text and the description. %g keeps six significant digits, so the text
// may be less exact than the components. Alpha is left out only when it is exactly 1: "1 0.5 0"
// against "1 0.5 0 0.25".
std::string componentText(const Color::Components& c) {
  char buffer[128];
  if (c.alpha == 1) {
    std::snprintf(buffer, sizeof buffer, "%g %g %g", c.red, c.green, c.blue);
  } else {
    std::snprintf(buffer, sizeof buffer, "%g %g %g %g", c.red, c.green, c.blue, c.alpha);
  }
  return buffer;
}

void encodeColor(const Color& color, const Id& coder) {
  const auto& c = color.components();
  msg::NSCoder::encodeIntForKey(coder, kDeviceRGB, "NSColorSpace");
  std::string text = componentText(c);
  Bytes rgb = Bytes::fromString(text);
  rgb.push_back(0);  // AppKit's text ends with NUL
  msg::NSCoder::encodeBytesForKey(coder, rgb, "NSRGB");
  // The count of 4 sends decodeColor to the four doubles below. Greys are written this way too, so
  // the two-component form is read but not produced here.
  msg::NSCoder::encodeIntForKey(coder, 4, "UIColorComponentCount");
  msg::NSCoder::encodeDoubleForKey(coder, c.red, "UIRed");
  msg::NSCoder::encodeDoubleForKey(coder, c.green, "UIGreen");
  msg::NSCoder::encodeDoubleForKey(coder, c.blue, "UIBlue");
  msg::NSCoder::encodeDoubleForKey(coder, c.alpha, "UIAlpha");
}

// AppKit's text of components: "r g b [a]" or "w [a]".
std::optional<Color::Components> parseText(const std::optional<Bytes>& bytes, bool white) {
  if (!bytes || bytes->size() > 256) return std::nullopt;
  // The explicit size means the bytes need no terminator of their own; c_str() supplies the one
  // sscanf relies on.
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  double v[4] = {0, 0, 0, 1};
  int wanted = white ? 1 : 3;
  // The number of values read decides the alpha. As white, "0.5 0.25" gives n = 2: grey 0.5 with
  // alpha 0.25. As RGB, "1 0 0" gives n = 3 and alpha 1. Empty text gives EOF, which is negative
  // and so is refused below.
  int n = std::sscanf(text.c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]);
  if (n < wanted) return std::nullopt;
  if (white) return Color::Components{v[0], v[0], v[0], n >= 2 ? v[1] : 1.0};
  return Color::Components{v[0], v[1], v[2], n >= 4 ? v[3] : 1.0};
}

std::optional<Color::Components> decodeColor(const Id& coder) {
  // The component count is tried first because its doubles keep full precision. Any count other
  // than 4 or 2 falls through to the colour space and its text.
  int count = msg::NSCoder::decodeIntForKey(coder, "UIColorComponentCount");
  if (count == 4)
    return Color::Components{
        msg::NSCoder::decodeDoubleForKey(coder, "UIRed"), msg::NSCoder::decodeDoubleForKey(coder, "UIGreen"),
        msg::NSCoder::decodeDoubleForKey(coder, "UIBlue"), msg::NSCoder::decodeDoubleForKey(coder, "UIAlpha")};
  if (count == 2) {
    double white = msg::NSCoder::decodeDoubleForKey(coder, "UIWhite");
    return Color::Components{white, white, white, msg::NSCoder::decodeDoubleForKey(coder, "UIAlpha")};
  }
  switch (msg::NSCoder::decodeIntForKey(coder, "NSColorSpace")) {
    case 1:
    case 2: return parseText(msg::NSCoder::decodeBytesForKey(coder, "NSRGB"), false);
    case 3:
    case 4: return parseText(msg::NSCoder::decodeBytesForKey(coder, "NSWhite"), true);
    default: return std::nullopt;
  }
}

}  // namespace

// Being defined outside the class, the destructor anchors the vtable in this translation unit
// under the Itanium C++ ABI.
Color::~Color() = default;

Id makeColor(double red, double green, double blue, double alpha) {
  return msg::UIColor::colorWithRedGreenBlueAlpha(Color::runtimeClass(), red, green, blue, alpha);
}

// The function-local static builds the class on the first call, and later calls answer the same
// pointer.
Class* Color::runtimeClass() {
  static Class* cls =
      ClassBuilder("UIColor")
          .native<Color>()
          .protocol(secureCodingProtocol())
          .method(msg::UIColor::colorWithRedGreenBlueAlpha,
                  [](Class* cls, Sel, double r, double g, double b, double a) -> Id {
                    return makeOf<Color>(cls, Color::Components{r, g, b, a});
                  })
          .method(msg::UIColor::initWithRedGreenBlueAlpha,
                  [](Color* self, Sel, double r, double g, double b, double a) -> Id {
                    // The receiver is not filled in: a new object of the receiver's class is
                    // answered, so callers must use the result and not the object they sent the
                    // message to.
                    return makeOf<Color>(classOf(self), Color::Components{r, g, b, a});
                  })
          .method(msg::UIColor::getRedGreenBlueAlpha,
                  [](Color* self, Sel, double* r, double* g, double* b, double* a) {
                    const auto& c = self->components();
                    // Callers may pass null for components they do not want, so every pointer is
                    // tested before it is written.
                    if (r) *r = c.red;
                    if (g) *g = c.green;
                    if (b) *b = c.blue;
                    if (a) *a = c.alpha;
                    return true;
                  })
          .method(msg::NSObject::isEqual,
                  [](Color* self, Sel, const Id& other) {
                    // The cast result is tested before use, so an object that is not a Color
                    // compares unequal. Components are compared exactly, with no tolerance.
                    const auto* color = objectAs<Color>(other.get());
                    return color && color->components() == self->components();
                  })
          .method(msg::NSObject::hash,
                  [](Color* self, Sel) -> UInteger {
                    const auto& c = self->components();
                    std::hash<double> h;
                    // The shifts make position count, so that pure red and pure green do not hash
                    // alike as they would under a plain xor. Equal components give equal hashes,
                    // as isEqual requires.
                    return h(c.red) ^ (h(c.green) << 1) ^ (h(c.blue) << 2) ^ (h(c.alpha) << 3);
                  })
          .method(msg::NSObject::description,
                  [](Color* self, Sel) { return "UIExtendedSRGBColorSpace " + componentText(self->components()); })
          .method(msg::NSObject::copyWithZone, [](Color* self, Sel, void*) { return retain(self); })
          .method(msg::NSSecureCoding::supportsSecureCoding, [](Class*, Sel) { return true; })
          .method(msg::NSCoding::encodeWithCoder, [](Color* self, Sel, const Id& coder) { encodeColor(*self, coder); })
          .method(msg::NSCoding::initWithCoder,
                  [](Color* self, Sel, const Id& coder) -> Id {
                    auto components = decodeColor(coder);
                    // The error is asked for after the reads, so a failure during them discards
                    // the colour even if decodeColor produced components.
                    if (!components || msg::NSCoder::error(coder)) return nullptr;
                    return makeOf<Color>(classOf(self), *components);
                  })
          .build();
  return cls;
}

// Passes the function's address and not a Class*, so the class need not be built to be named here.
PF_REGISTER_CLASS("UIColor", &Color::runtimeClass);

}  // namespace pf
