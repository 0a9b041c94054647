#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Export.h"
#include "platform/foundation/Bytes.h"
#include "platform/runtime/Message.h"
#include "platform/runtime/Object.h"
#include "platform/uikit/Geometry.h"

namespace pf {

class Class;

// The runtime class "UIImage": decoded pixels (8-bit RGBA, top row first)
// and a scale, points being pixels divided by the scale. Images come from
// PNG or JPEG data through libpng and libjpeg; data that is neither, is
// damaged, or whose header promises more than 16384 pixels a side or 2^24
// pixels answers nil, never a crash. A file named "<name>@2x.<ext>" (or
// @3x) has that scale. Immutable once made, so any thread may read it.
class PF_EXPORT Image : public Object {
 public:
  static Class* runtimeClass();

  // An image of the given pixels (RGBA, width * height * 4 bytes); nil when
  // the sizes disagree or exceed the bounds above.
  static Id withPixels(std::uint32_t width, std::uint32_t height, Bytes rgba, double scale = 1.0);
  // Shortcuts that send the class messages below.
  static Id withData(ByteView data);
  static Id named(const std::string& name);

  std::uint32_t pixelWidth() const { return width_; }
  std::uint32_t pixelHeight() const { return height_; }
  const Bytes& rgba() const { return rgba_; }
  double imageScale() const { return scale_; }

 private:
  friend struct ImageAccess;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  Bytes rgba_{};
  double scale_ = 1.0;
};

// The image's PNG data as an NSData, nil when it has none (not an image, no
// pixels).
PF_EXPORT Id UIImagePNGRepresentation(const Id& image);
// Its JPEG data at QUALITY 0.0 (smallest) to 1.0 (best), clamped; alpha is
// dropped. Nil when it has none.
PF_EXPORT Id UIImageJPEGRepresentation(const Id& image, double quality);

}  // namespace pf

namespace pf::msg::UIImage {
using S = const std::string&;
// DATA is an NSData; nil data or bytes that do not decode give nil.
inline constinit const ClassMessage<Id(const Id&)> imageWithData{"imageWithData:"};
inline constinit const ClassMessage<Id(const Id&, double)> imageWithDataScale{"imageWithData:scale:"};
// A resource of the main bundle: NAME with its extension, or without one,
// where "<name>@2x.png", "<name>.png" and "<name>@3x.png" are tried in that
// order (the device's screen is 2x). Nil when none loads.
inline constinit const ClassMessage<Id(S)> imageNamed{"imageNamed:"};
inline constinit const ClassMessage<Id(S)> imageWithContentsOfFile{"imageWithContentsOfFile:"};
// Initializers of an allocated image: self, or nil when nothing decodes. The
// file is read through NSData, so the app's sandbox applies.
inline constinit const Message<Id(const Id&)> initWithData{"initWithData:"};
inline constinit const Message<Id(const Id&, double)> initWithDataScale{"initWithData:scale:"};
inline constinit const Message<Id(S)> initWithContentsOfFile{"initWithContentsOfFile:"};
inline constinit const Message<CGSize()> size{"size"};
inline constinit const Message<double()> scale{"scale"};
}  // namespace pf::msg::UIImage
