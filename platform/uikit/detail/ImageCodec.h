#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.h"

namespace pf::detail {

// Decoded pixels: 8-bit RGBA, rows top to bottom, no padding.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba{};
};

// Bounds on what a decoder accepts, checked on the header before any pixel
// memory is taken: a hostile header cannot make it allocate more than
// kMaxImagePixels * 4 bytes.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 24;

inline bool acceptableDimensions(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Each answers nullopt for anything it cannot read or write; none throws,
// aborts or writes to standard error.
std::optional<DecodedImage> decodePNG(ByteView data);
std::optional<DecodedImage> decodeJPEG(ByteView data);
// By signature: PNG or JPEG.
std::optional<DecodedImage> decodeImage(ByteView data);
std::optional<Bytes> encodePNG(const DecodedImage& image);
// QUALITY 0 to 100; alpha is dropped (JPEG has none).
std::optional<Bytes> encodeJPEG(const DecodedImage& image, int quality);

}  // namespace pf::detail
