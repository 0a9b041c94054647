// Image data from outside (PNG or JPEG, as UIImage reads it): an image that
// is made keeps to the bounds and holds its pixels whole; its PNG form reads
// back to the same pixels, and its JPEG form reads back at the same size.

#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzEntries.h"
#include "platform/objects/Data.h"
#include "platform/uikit/Image.h"

namespace {

// Larger images are only decoded: writing them again would slow the run.
constexpr std::uint64_t kLargestRoundTrip = 1u << 18;

const pf::Image* imageOf(const pf::Id& image) { return pf::objectAs<pf::Image>(image.get()); }

pf::ByteView bytesOf(const pf::Id& data) {
  const auto* object = pf::objectAs<pf::Data>(data.get());
  LW_FUZZ_CHECK(object != nullptr);
  return object->bytes();
}

}  // namespace

int lwFuzzImage(const std::uint8_t* data, std::size_t size) {
  const pf::Id image = pf::Image::withData(pf::ByteView(data, size));
  const pf::Image* read = imageOf(image);
  if (!read) return 0;
  const std::uint64_t width = read->pixelWidth(), height = read->pixelHeight();
  LW_FUZZ_CHECK(width > 0 && height > 0 && width <= 16384 && height <= 16384 && width * height <= (1u << 24));
  LW_FUZZ_CHECK(read->rgba().size() == width * height * 4);
  if (width * height > kLargestRoundTrip) return 0;

  const pf::Id png = pf::UIImagePNGRepresentation(image);
  const pf::Id pngImage = pf::Image::withData(bytesOf(png));
  const pf::Image* again = imageOf(pngImage);
  LW_FUZZ_CHECK(again != nullptr);
  LW_FUZZ_CHECK(again->pixelWidth() == width && again->pixelHeight() == height);
  LW_FUZZ_CHECK(again->rgba().size() == read->rgba().size() &&
                std::memcmp(again->rgba().data(), read->rgba().data(), read->rgba().size()) == 0);

  const pf::Id jpeg = pf::UIImageJPEGRepresentation(image, 0.5);
  const pf::Id jpegImage = pf::Image::withData(bytesOf(jpeg));
  const pf::Image* lossy = imageOf(jpegImage);
  LW_FUZZ_CHECK(lossy != nullptr);
  LW_FUZZ_CHECK(lossy->pixelWidth() == width && lossy->pixelHeight() == height);
  return 0;
}
