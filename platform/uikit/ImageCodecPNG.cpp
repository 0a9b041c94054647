// PNG through libpng's simplified API, which keeps libpng's longjmp-based
// error handling inside the library and answers failures as return codes.
#include <png.h>

#include <cstring>

#include "platform/uikit/detail/ImageCodec.h"

namespace pf::detail {
namespace {

constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kJPEGSignature[3] = {0xff, 0xd8, 0xff};

// The length is tested first, so memcmp never reads past data shorter than the prefix, empty data
// included.
bool startsWith(ByteView data, const std::uint8_t* prefix, std::size_t length) {
  return data.size() >= length && std::memcmp(data.data(), prefix, length) == 0;
}

}  // namespace

std::optional<DecodedImage> decodePNG(ByteView data) {
  if (!startsWith(data, kPNGSignature, sizeof kPNGSignature)) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The header alone gives the size, so an unacceptable one is refused before any pixel buffer is
  // allocated. From the begin call on, libpng holds state for the image, and a return that skips
  // finish_read has to free it.
  if (!acceptableDimensions(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Asks libpng to convert whatever the file holds to 8-bit RGBA. It must be set before
  // PNG_IMAGE_SIZE, which counts channels from it: 10 by 5 pixels give 200 bytes.
  image.format = PNG_FORMAT_RGBA;
  DecodedImage out{image.width, image.height, Bytes()};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // finish_read frees the image's state on success and on failure.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

std::optional<Bytes> encodePNG(const DecodedImage& decoded) {
  // libpng gets only a pointer to the pixels, so a buffer shorter than width * height * 4 would be
  // read past its end.
  if (!acceptableDimensions(decoded.width, decoded.height) ||
      decoded.rgba.size() != std::size_t{decoded.width} * decoded.height * 4)
    return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = decoded.width;
  image.height = decoded.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only works out the size needed; the second one writes the file
  // and sets size to the bytes used.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
  Bytes out;
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, decoded.rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

std::optional<DecodedImage> decodeImage(ByteView data) {
  if (startsWith(data, kPNGSignature, sizeof kPNGSignature)) return decodePNG(data);
  if (startsWith(data, kJPEGSignature, sizeof kJPEGSignature)) return decodeJPEG(data);
  return std::nullopt;
}

}  // namespace pf::detail
