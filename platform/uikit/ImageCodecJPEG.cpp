// JPEG through libjpeg. Its errors end in error_exit, which must not return:
// ours longjmps back to the call that armed it. The functions that call
// setjmp hold only plain values and raw pointers (nothing with a destructor
// is live across the jump), and what changes after setjmp is volatile.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/uikit/detail/ImageCodec.h"

namespace pf::detail {
namespace {

// A hostile progressive file can hold thousands of scans, each a full pass.
constexpr int kMaxScans = 256;
constexpr long kMaxLibjpegMemory = 256L * 1024 * 1024;

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }
// libjpeg reports a damaged or truncated stream as a warning (level -1) and
// goes on with grey; the count makes the decoder refuse it.
void countWarnings(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}
void silenceOutput(j_common_ptr) {}

void limitScans(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) leave(info);
}

void arm(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = leave;
  trap.manager.emit_message = countWarnings;
  trap.manager.output_message = silenceOutput;
}

// Decodes into a malloc'd RGB buffer; false on any error.
bool decodeRGB(ByteView data, std::uint32_t* width, std::uint32_t* height, unsigned char** rgb) {
  ErrorTrap trap;
  jpeg_decompress_struct info;
  jpeg_progress_mgr progress;
  unsigned char* volatile pixels = nullptr;
  std::memset(&info, 0, sizeof info);
  info.err = &trap.manager;
  arm(trap);
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    return false;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxLibjpegMemory;
  progress.progress_monitor = limitScans;
  info.progress = &progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) leave(reinterpret_cast<j_common_ptr>(&info));
  if (!acceptableDimensions(info.image_width, info.image_height)) leave(reinterpret_cast<j_common_ptr>(&info));
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || !acceptableDimensions(info.output_width, info.output_height))
    leave(reinterpret_cast<j_common_ptr>(&info));
  const std::size_t stride = std::size_t{info.output_width} * 3;
  pixels = static_cast<unsigned char*>(std::malloc(stride * info.output_height));
  if (!pixels) leave(reinterpret_cast<j_common_ptr>(&info));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + stride * info.output_scanline;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) leave(reinterpret_cast<j_common_ptr>(&info));
  }
  jpeg_finish_decompress(&info);
  // libjpeg pads a truncated or damaged stream with grey and only warns.
  if (trap.manager.num_warnings > 0) leave(reinterpret_cast<j_common_ptr>(&info));
  *width = info.output_width;
  *height = info.output_height;
  *rgb = pixels;
  jpeg_destroy_decompress(&info);
  return true;
}

// Encodes RGB rows into a malloc'd buffer that libjpeg grows; false on error.
bool encodeRGB(const unsigned char* rgb, std::uint32_t width, std::uint32_t height, int quality, unsigned char** out,
               unsigned long* size) {
  ErrorTrap trap;
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof info);
  info.err = &trap.manager;
  arm(trap);
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(rgb + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::optional<DecodedImage> decodeJPEG(ByteView data) {
  std::uint32_t width = 0, height = 0;
  unsigned char* rgb = nullptr;
  if (data.empty() || !decodeRGB(data, &width, &height, &rgb)) return std::nullopt;
  DecodedImage out{width, height, Bytes()};
  out.rgba.resize(std::size_t{width} * height * 4);
  for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) {
    std::memcpy(out.rgba.data() + i * 4, rgb + i * 3, 3);
    out.rgba.data()[i * 4 + 3] = 0xff;
  }
  std::free(rgb);
  return out;
}

std::optional<Bytes> encodeJPEG(const DecodedImage& image, int quality) {
  if (!acceptableDimensions(image.width, image.height) ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return std::nullopt;
  if (quality < 0) quality = 0;
  if (quality > 100) quality = 100;
  const std::size_t count = std::size_t{image.width} * image.height;
  Bytes rgb;
  rgb.resize(count * 3);
  for (std::size_t i = 0; i < count; ++i) std::memcpy(rgb.data() + i * 3, image.rgba.data() + i * 4, 3);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (!encodeRGB(rgb.data(), image.width, image.height, quality, &out, &size)) return std::nullopt;
  Bytes result(ByteView(out, size));
  std::free(out);
  return result;
}

}  // namespace pf::detail
