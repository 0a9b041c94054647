/*
 * Writes single-colour PNG files and reads PNG or JPEG data back as a size and the colour of the
 * top-left pixel, packed as 0xRRGGBB. That is enough to check an icon's dimensions and colour
 * without comparing whole images. Both readers answer nullopt when the library reports an error in
 * the data.
 */
#include "IconImages.h"

#include <png.h>
// jpeglib.h needs the standard types first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace reportstest {

void writePNG(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t rgb) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < pixels.size(); i += 3) {
    // The casts keep the low eight bits of each shift: 0x336699 is stored as 0x33, 0x66, 0x99.
    pixels[i] = static_cast<std::uint8_t>(rgb >> 16);
    pixels[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    pixels[i + 2] = static_cast<std::uint8_t>(rgb);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified interface refuses an image structure whose version is not set.
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr);
}

std::optional<Pixels> readPNG(const pf::Bytes& data) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
  // Set between the two read calls, so that libpng converts whatever the file holds to three bytes
  // per pixel; the buffer size below is computed from this format.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return Pixels{image.width, image.height,
                (std::uint32_t{pixels[0]} << 16) | (std::uint32_t{pixels[1]} << 8) | pixels[2]};
}

namespace {
struct JpegTrap {
  // Must stay the first member, because the error handler gets a pointer to the manager and casts
  // it to the whole trap.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
}  // namespace

std::optional<Pixels> readJPEG(const pf::Bytes& data) {
  jpeg_decompress_struct info;
  JpegTrap trap;
  info.err = jpeg_std_error(&trap.manager);
  // libjpeg's default handler ends the process, and a replacement must not return, so this one
  // jumps back to the setjmp below.
  trap.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegTrap*>(common->err)->jump, 1);
  };
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // Must come after the header is read, which sets a default, and before decompression starts.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  // output_width is known only once decompression has started.
  std::vector<std::uint8_t> row(std::size_t{info.output_width} * 3);
  Pixels pixels{info.output_width, info.output_height, 0};
  bool first = true;
  // All rows are read although just the first is used, since finishing the decompression early is
  // an error in libjpeg.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (first) pixels.firstPixel = (std::uint32_t{row[0]} << 16) | (std::uint32_t{row[1]} << 8) | row[2];
    first = false;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return pixels;
}

}  // namespace reportstest
