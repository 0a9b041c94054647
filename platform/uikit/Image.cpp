/*
 * Turns encoded bytes, files and named resources into objects holding pixels, and such objects
 * back into PNG or JPEG data. Class messages allocate an object and pass it to an initializer,
 * which decodes first and stores the pixels only on success. A step that fails gives nil, which
 * the lookup by name takes as a cue to try its next candidate.
 */
#include "platform/uikit/Image.h"

#include <algorithm>
#include <cmath>

#include "platform/app/Bundle.h"
#include "platform/objects/Data.h"
#include "platform/runtime/ClassBuilder.h"
#include "platform/runtime/RootMessages.h"
#include "platform/uikit/detail/ImageCodec.h"

namespace pf {

// The one place that writes an image's private fields: decoded data and raw pixels both end in
// fill, which keeps the scale of a filled image finite and above zero.
struct ImageAccess {
  static Id fill(Image* self, detail::DecodedImage decoded, double scale) {
    // The negated comparison also catches NaN, which a plain scale <= 0 would let through. Nothing
    // has been written yet, so a refused scale leaves the object as it was.
    if (!self || !(scale > 0) || !std::isfinite(scale)) return nullptr;
    self->width_ = decoded.width;
    self->height_ = decoded.height;
    self->rgba_ = std::move(decoded.rgba);
    self->scale_ = scale;
    // Hands back an owning reference to the same object, which requires that a shared pointer
    // already owns it.
    return self->shared_from_this();
  }
  static detail::DecodedImage pixels(const Image& image) { return {image.width_, image.height_, image.rgba_}; }
};

namespace {

Id decodeInto(Image* self, const Id& data, double scale) {
  // The cast gives null both for nil and for an object of another class, so either one answers
  // nil.
  auto* bytes = dynamic_cast<Data*>(data.get());
  if (!bytes) return nullptr;
  auto decoded = detail::decodeImage(bytes->bytes());
  if (!decoded) return nullptr;
  return ImageAccess::fill(self, std::move(*decoded), scale);
}

// "name@2x.png" is drawn at scale 2.
double scaleOfFile(const std::string& path) {
  std::string stem = path.substr(0, path.rfind('.'));
  if (stem.ends_with("@2x")) return 2;
  if (stem.ends_with("@3x")) return 3;
  return 1;
}

Id allocImage(Class* cls) { return msg::NSObject::alloc(cls); }

Id namedImage(Class* cls, const std::string& name) {
  if (name.empty()) return nullptr;
  Id bundle = msg::NSBundle::mainBundle(Bundle::runtimeClass());
  const auto dot = name.rfind('.');
  std::vector<std::pair<std::string, std::string>> candidates;
  // "photo.jpg" gives the single candidate "photo" of type "jpg", while "star" gives three png
  // candidates. A dot at position 0 leaves no stem before it, so such a name is treated as having
  // no extension.
  if (dot != std::string::npos && dot > 0) {
    candidates.emplace_back(name.substr(0, dot), name.substr(dot + 1));
  } else {
    for (const char* suffix : {"@2x", "", "@3x"}) candidates.emplace_back(name + suffix, "png");
  }
  for (const auto& [stem, type] : candidates) {
    auto path = msg::NSBundle::pathForResource(bundle, stem, type);
    if (!path) continue;
    // A file that is found but does not decode does not end the search. Loading by path also lets
    // the scale follow from the file name that matched.
    if (Id image = msg::UIImage::imageWithContentsOfFile(cls, *path)) return image;
  }
  return nullptr;
}

}  // namespace

Id Image::withPixels(std::uint32_t width, std::uint32_t height, Bytes rgba, double scale) {
  // The dimensions are checked first, so the byte count is compared only for an accepted size; 2
  // by 3 pixels need 24 bytes.
  if (!detail::acceptableDimensions(width, height) || rgba.size() != std::size_t{width} * height * 4) return nullptr;
  auto image = make<Image>();
  return ImageAccess::fill(image.get(), {width, height, std::move(rgba)}, scale);
}

Id Image::withData(ByteView data) { return msg::UIImage::imageWithData(runtimeClass(), make<Data>(Bytes(data))); }

Id Image::named(const std::string& name) { return msg::UIImage::imageNamed(runtimeClass(), name); }

Id UIImagePNGRepresentation(const Id& image) {
  auto* source = dynamic_cast<Image*>(image.get());
  if (!source) return nullptr;
  auto png = detail::encodePNG(ImageAccess::pixels(*source));
  return png ? make<Data>(std::move(*png)) : nullptr;
}

Id UIImageJPEGRepresentation(const Id& image, double quality) {
  auto* source = dynamic_cast<Image*>(image.get());
  if (!source || std::isnan(quality)) return nullptr;
  // NaN is refused above because clamp would pass it through and lround has no defined result for
  // it. A quality of 0.856 becomes level 86.
  const int level = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  auto jpeg = detail::encodeJPEG(ImageAccess::pixels(*source), level);
  return jpeg ? make<Data>(std::move(*jpeg)) : nullptr;
}

Class* Image::runtimeClass() {
  using S = const std::string&;
  static Class* cls =
      ClassBuilder("UIImage")
          .native<Image>()
          .method(msg::UIImage::imageWithData,
                  [](Class* c, Sel, const Id& data) -> Id { return msg::UIImage::initWithData(allocImage(c), data); })
          .method(msg::UIImage::imageWithDataScale,
                  [](Class* c, Sel, const Id& data, double scale) -> Id {
                    return msg::UIImage::initWithDataScale(allocImage(c), data, scale);
                  })
          .method(msg::UIImage::imageWithContentsOfFile,
                  [](Class* c, Sel, S path) -> Id { return msg::UIImage::initWithContentsOfFile(allocImage(c), path); })
          .method(msg::UIImage::imageNamed, [](Class* c, Sel, S name) -> Id { return namedImage(c, name); })
          .method(
              msg::UIImage::initWithData,
              [](Image* self, Sel, const Id& data) -> Id { return msg::UIImage::initWithDataScale(self, data, 1.0); })
          .method(msg::UIImage::initWithDataScale,
                  [](Image* self, Sel, const Id& data, double scale) -> Id { return decodeInto(self, data, scale); })
          .method(msg::UIImage::initWithContentsOfFile,
                  [](Image* self, Sel, S path) -> Id {
                    Id data = msg::NSData::dataWithContentsOfFile(Data::runtimeClass(), path);
                    return decodeInto(self, data, scaleOfFile(path));
                  })
          .method(msg::UIImage::size,
                  [](Image* self, Sel) {
                    // Dividing by a double keeps fractions: 21 pixels at scale 2 are 10.5 points.
                    return CGSize{self->pixelWidth() / self->imageScale(), self->pixelHeight() / self->imageScale()};
                  })
          .method(msg::UIImage::scale, [](Image* self, Sel) { return self->imageScale(); })
          .build();
  return cls;
}

PF_REGISTER_CLASS("UIImage", &Image::runtimeClass);

}  // namespace pf
