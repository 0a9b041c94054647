#pragma once

// Icon files written and read by libpng's and libjpeg's own simplified
// interfaces, so the icon tests never read images with the platform's codecs.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.h"

namespace reportstest {

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::uint32_t firstPixel = 0;  // 0xRRGGBB of the top-left pixel
};

// A PNG of one colour (0xRRGGBB) at PATH.
void writePNG(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t rgb);
std::optional<Pixels> readPNG(const pf::Bytes& data);
std::optional<Pixels> readJPEG(const pf::Bytes& data);

}  // namespace reportstest
