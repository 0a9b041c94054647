// UIImage against libpng's and libjpeg's own (classic) readers and writers,
// which share no code path with the image class's encoders and decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "platform/objects/Data.h"
#include "platform/runtime/Concat.h"
#include "platform/uikit/Image.h"
#include "tests/support/InProcessApp.h"
#include "tests/support/TestVectors.h"

namespace {

using pf::Bytes;
using pf::ByteView;

// Rows are packed top to bottom with no padding, one byte per channel, so data holds width *
// height * channels bytes. Readers, writers and rgbaOf all compute offsets from that layout.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  int channels = 4;
  std::vector<std::uint8_t> data;
};

// A pattern with distinct colors, alpha and smooth areas (JPEG keeps those
// close).
Pixels pattern(std::uint32_t width, std::uint32_t height, int channels) {
  Pixels p{width, height, channels, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Ramps run from exactly 0 at the first column to 255 at the last: with width 37, x = 18
      // gives 127 and x = 36 gives 255. Both width and height must be at least 2, or the divisor
      // is zero.
      p.data.push_back(static_cast<std::uint8_t>(x * 255 / (width - 1)));
      p.data.push_back(static_cast<std::uint8_t>(y * 255 / (height - 1)));
      p.data.push_back(static_cast<std::uint8_t>(128));
      // Alpha stays between 56 and 255, so no pixel is fully transparent and its color always
      // matters.
      if (channels == 4) p.data.push_back(static_cast<std::uint8_t>(255 - (x + y) % 200));
    }
  return p;
}

Bytes rgbaOf(const Pixels& p) {
  if (p.channels == 4) return Bytes(p.data.data(), p.data.size());
  // Filling with 0xff first makes every pixel opaque, as the loop copies three bytes and steps
  // over the fourth. A 40 x 40 RGB image grows from 4800 to 6400 bytes.
  Bytes out(p.data.size() / 3 * 4, 0xff);
  for (std::size_t i = 0, o = 0; i < p.data.size(); i += 3, o += 4) std::memcpy(out.data() + o, &p.data[i], 3);
  return out;
}

// Compares only the length both views share and gives 0 when either is empty, so the tests check
// width and height separately.
int largestDifference(ByteView a, ByteView b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// ---- libpng, classic API ----

struct PngMemory {
  // One struct serves both directions: pngRead consumes in from offset, pngWrite appends to out.
  ByteView in;
  std::size_t offset = 0;
  std::vector<std::uint8_t> out;
};

bool pngRead(ByteView data, Pixels& result) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngMemory memory{data, 0, {}};
  // setjmp returns 0 on the first pass; a later png_error jumps back here with a nonzero value,
  // which frees the libpng structs and reports failure.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &memory, [](png_structp p, png_bytep out, png_size_t n) {
    auto* m = static_cast<PngMemory*>(png_get_io_ptr(p));
    // libpng expects exactly n bytes or an error, never a short read. png_error does not return,
    // so the copy below runs only when the bytes are there.
    if (m->offset + n > m->in.size()) png_error(p, "short");
    std::memcpy(out, m->in.data() + m->offset, n);
    m->offset += n;
  });
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.channels = png_get_channels(png, info);
  // The buffer below has one byte per channel, so a 16-bit image would overrun it and a packed 1-,
  // 2- or 4-bit one would not fill it as expected.
  if (png_get_bit_depth(png, info) != 8) png_error(png, "depth");
  result.data.assign(std::size_t{result.width} * result.height * result.channels, 0);
  // png_read_image takes a pointer to every row at once, because an interlaced image is filled in
  // over several passes. The pointers lead into result.data, which must not be resized until
  // reading ends.
  std::vector<png_bytep> rows;
  for (std::uint32_t y = 0; y < result.height; ++y)
    rows.push_back(result.data.data() + std::size_t{y} * result.width * result.channels);
  png_read_image(png, rows.data());
  // Reads on through the closing IEND chunk, so a file that stops right after its pixels fails
  // too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Encodes RGB or RGBA, chosen by the channel count, and gives empty Bytes when libpng reports an
// error.
Bytes pngWrite(const Pixels& p) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngMemory memory;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Bytes();
  }
  png_set_write_fn(
      png, &memory,
      [](png_structp s, png_bytep data, png_size_t n) {
        auto* m = static_cast<PngMemory*>(png_get_io_ptr(s));
        m->out.insert(m->out.end(), data, data + n);
      },
      nullptr);
  // Adam7 interlacing gives the image class the harder layout to decode. png_write_image runs the
  // passes itself, which is why it gets all the rows together.
  png_set_IHDR(png, info, p.width, p.height, 8, p.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // The cast is there only because libpng's row type is not const; writing does not change the
  // pixels.
  for (std::uint32_t y = 0; y < p.height; ++y)
    rows.push_back(const_cast<png_bytep>(p.data.data()) + std::size_t{y} * p.width * p.channels);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return Bytes(memory.out.data(), memory.out.size());
}

// ---- libjpeg ----

struct JpegTrap {
  // Must stay the first member: error_exit receives a pointer to the manager and casts it to the
  // whole JpegTrap to reach jump.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

bool jpegRead(ByteView data, Pixels& result) {
  jpeg_decompress_struct info;
  JpegTrap trap;
  info.err = jpeg_std_error(&trap.manager);
  // libjpeg's standard error_exit ends the process. Replacing it turns a fatal error into a jump
  // back to the setjmp below; warnings do not come this way.
  trap.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegTrap*>(c->err)->jump, 1); };
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), data.size());
  jpeg_read_header(&info, TRUE);
  // Has to sit between the two calls around it: reading the header sets a default output color
  // space, and starting decompression fixes the choice.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  result.width = info.output_width;
  result.height = info.output_height;
  result.channels = 3;
  result.data.assign(std::size_t{result.width} * result.height * 3, 0);
  // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter and each row
  // pointer follows from it.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = result.data.data() + std::size_t{info.output_scanline} * result.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Needs three-channel pixels, since the row stride is width * 3. The result is a progressive JPEG.
Bytes jpegWrite(const Pixels& p, int quality) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Starting from a null pointer and size 0 makes libjpeg allocate the buffer, which then belongs
  // to this function and is freed at its end.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = p.width;
  info.image_height = p.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; quality and progression come
  // after, or the defaults would overwrite them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.data.data()) + std::size_t{info.next_scanline} * p.width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The final pointer and size are known only once jpeg_finish_compress has run. The buffer
  // outlives the compressor, so it is copied here and then freed.
  Bytes result(out, size);
  std::free(out);
  return result;
}

// Gives null for a null Id and for an object of another class, which lets tests assert on the
// result.
pf::Image* asImage(const pf::Id& object) { return dynamic_cast<pf::Image*>(object.get()); }
pf::Id dataObject(ByteView bytes) { return pf::make<pf::Data>(Bytes(bytes)); }
// The cast is unchecked: the object must be non-null and a pf::Data, and the caller keeps it alive
// while using the view.
ByteView bytesOf(const pf::Id& data) { return static_cast<pf::Data*>(data.get())->bytes(); }

TEST(ImageCodecs, PNGWrittenHereReadsBackExactlyInLibpng) {
  const Pixels source = pattern(37, 23, 4);
  pf::Id image = pf::Image::withPixels(source.width, source.height, rgbaOf(source));
  ASSERT_TRUE(image);
  pf::Id png = pf::UIImagePNGRepresentation(image);
  ASSERT_TRUE(png);
  Pixels read;
  ASSERT_TRUE(pngRead(bytesOf(png), read));
  EXPECT_EQ(source.width, read.width);
  EXPECT_EQ(source.height, read.height);
  ASSERT_EQ(4, read.channels);
  // PNG is lossless, so every byte must match, alpha included. Rounding from premultiplied color
  // would already show up here.
  EXPECT_EQ(source.data, read.data);
}

TEST(ImageCodecs, JPEGWrittenHereReadsInLibjpegCloseToTheSource) {
  const Pixels source = pattern(64, 48, 3);
  pf::Id image = pf::Image::withPixels(source.width, source.height, rgbaOf(source));
  pf::Id best = pf::UIImageJPEGRepresentation(image, 1.0);
  pf::Id worst = pf::UIImageJPEGRepresentation(image, 0.0);
  ASSERT_TRUE(best && worst);
  // Shows that the quality argument reaches the encoder: the lowest setting must give fewer bytes
  // than the highest.
  EXPECT_LT(bytesOf(worst).size(), bytesOf(best).size());
  Pixels read;
  ASSERT_TRUE(jpegRead(bytesOf(best), read));
  EXPECT_EQ(source.width, read.width);
  EXPECT_EQ(source.height, read.height);
  // JPEG loses a little even at full quality, so each channel may be off by up to 12 levels out of
  // 255.
  EXPECT_LE(
      largestDifference(ByteView(source.data.data(), source.data.size()), ByteView(read.data.data(), read.data.size())),
      12);
  // Out-of-range and NaN qualities: clamped, or nothing for NaN.
  EXPECT_TRUE(pf::UIImageJPEGRepresentation(image, 7.5));
  EXPECT_FALSE(pf::UIImageJPEGRepresentation(image, std::nan("")));
}

TEST(ImageCodecs, ImagesMadeByTheLibrariesReadHere) {
  struct Case {
    const char* name;
    Pixels source;
    Bytes encoded;
    // Largest allowed difference per byte: 0 for the lossless PNGs, 12 for the JPEG.
    int tolerance;
  };
  const Pixels rgba = pattern(19, 31, 4), rgb = pattern(40, 40, 3);
  const Case cases[] = {
      {"interlaced RGBA PNG", rgba, pngWrite(rgba), 0},
      {"interlaced RGB PNG", rgb, pngWrite(rgb), 0},
      {"progressive JPEG", rgb, jpegWrite(rgb, 95), 12},
  };
  for (const Case& c : cases) {
    pf::Id image = pf::msg::UIImage::imageWithData(pf::Image::runtimeClass(), dataObject(c.encoded.view()));
    ASSERT_TRUE(asImage(image)) << c.name;
    EXPECT_EQ(c.source.width, asImage(image)->pixelWidth()) << c.name;
    EXPECT_EQ(c.source.height, asImage(image)->pixelHeight()) << c.name;
    // For RGB sources this expects alpha 255 in every decoded pixel.
    Bytes expected = rgbaOf(c.source);
    EXPECT_LE(largestDifference(expected.view(), asImage(image)->rgba().view()), c.tolerance) << c.name;
    // With no scale given, one point equals one pixel, so the size repeats the pixel dimensions.
    EXPECT_EQ((pf::CGSize{double(c.source.width), double(c.source.height)}), pf::msg::UIImage::size(image));
  }
}

TEST(ImageCodecs, BrokenOrHostileBytesAnswerNil) {
  const Pixels small = pattern(8, 8, 3);
  const Bytes png = pngWrite(small), jpeg = jpegWrite(small, 80);
  auto cut = [](const Bytes& b, std::size_t n) { return Bytes(b.data(), std::min(n, b.size())); };
  // Takes its bytes by value, so the original stays intact for the other cases. The patch must fit
  // inside the buffer, as nothing is appended.
  auto patched = [](Bytes b, std::size_t at, std::initializer_list<std::uint8_t> with) {
    std::size_t i = at;
    for (std::uint8_t v : with) b.data()[i++] = v;
    return b;
  };
  // Width and height sit at bytes 16..23 of a PNG (IHDR); the CRC after them
  // is left stale in one row and fixed by nothing, as a forger would.
  Bytes hugePng = patched(png, 16, {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0});
  // JPEG SOF0 dimensions, found by searching for the marker.
  Bytes hugeJpeg = jpeg;
  // The bound keeps i + 8, the last byte patched, inside the buffer. Both the baseline marker (c0)
  // and the progressive one (c2) are accepted; jpegWrite produces the latter.
  for (std::size_t i = 0; i + 8 < hugeJpeg.size(); ++i)
    if (hugeJpeg.data()[i] == 0xff && (hugeJpeg.data()[i + 1] == 0xc0 || hugeJpeg.data()[i + 1] == 0xc2)) {
      // After the two marker bytes come a two-byte length and one precision byte, so height starts
      // at i + 5 and width at i + 7. ff f0 is 65520 big-endian.
      hugeJpeg = patched(hugeJpeg, i + 5, {0xff, 0xf0, 0xff, 0xf0});
      break;
    }
  Bytes flippedPixels = png;
  // IEND takes the last 12 bytes and the IDAT checksum the 4 before it, so this byte lies at the
  // end of the compressed stream, and the chunk's CRC no longer matches.
  flippedPixels.data()[flippedPixels.size() - 20] ^= 0x5a;
  // The cuts land at chosen places: 20 bytes of PNG hold the signature (8), chunk length (4),
  // chunk type (4) and width (4), so the height is gone. Taking 40 bytes off the JPEG removes its
  // end marker and the tail of the last scan.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", Bytes()},
      {"text", Bytes::fromString("not an image at all")},
      {"PNG signature only", cut(png, 8)},
      {"PNG cut in its header", cut(png, 20)},
      {"PNG cut in its pixels", cut(png, png.size() / 2)},
      {"PNG with damaged pixel data", flippedPixels},
      {"PNG claiming 100000 x 100000", hugePng},
      {"JPEG start marker only", Bytes{0xff, 0xd8, 0xff}},
      {"JPEG cut in its header", cut(jpeg, 30)},
      {"JPEG cut in its scan", cut(jpeg, jpeg.size() - 40)},
      {"JPEG claiming 65520 x 65520", hugeJpeg},
      {"JPEG marker then noise", patched(Bytes(64, 0x41), 0, {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(pf::Image::withData(c.bytes.view())) << c.name;
  }
  // Nil and objects that are not data.
  EXPECT_FALSE(pf::msg::UIImage::imageWithData(pf::Image::runtimeClass(), nullptr));
  EXPECT_FALSE(pf::msg::UIImage::imageWithData(pf::Image::runtimeClass(), pf::make<pf::Object>()));
  EXPECT_FALSE(pf::UIImagePNGRepresentation(nullptr));
  EXPECT_FALSE(pf::UIImageJPEGRepresentation(pf::make<pf::Object>(), 0.5));
  EXPECT_FALSE(pf::Image::withPixels(0, 4, Bytes()));
  // A 2 x 2 RGBA image needs 16 bytes, so this is one short.
  EXPECT_FALSE(pf::Image::withPixels(2, 2, Bytes(15)));
}

// Streams cut at several lengths and with a flipped byte, each with the
// verdict of libjpeg-turbo's djpeg (tests/data/jpeg/): an image exactly where
// djpeg reads the stream without an error or a warning.
TEST(ImageCodecs, DamagedJPEGAnswersNilWhereLibjpegsOwnReaderComplains) {
  const std::filesystem::path folder = lwtest::sourcePath("tests/data/jpeg");
  std::ifstream verdicts(folder / "verdicts.txt");
  std::string file, kind;
  int cases = 0, clean = 0;
  // Each row is a file name, a kind, the arguments of that kind, then djpeg's exit status. A cut
  // has one argument, a flip has two, and other kinds have none and use the file whole.
  while (verdicts >> file >> kind) {
    std::ifstream in(folder / file, std::ios::binary);
    Bytes bytes = Bytes::fromString(std::string(std::istreambuf_iterator<char>(in), {}));
    std::string label = file + " " + kind;
    std::size_t at = 0;
    unsigned mask = 0;
    if (kind == "cut") {
      // For a cut, at is the number of leading bytes kept; for a flip, it is the offset of the
      // damaged byte.
      verdicts >> at;
      bytes = Bytes(bytes.data(), std::min(at, bytes.size()));
    } else if (kind == "flip") {
      std::string maskText;
      verdicts >> at >> maskText;
      // The mask is written in hexadecimal, and its set bits are the ones that XOR inverts.
      mask = static_cast<unsigned>(std::stoul(maskText, nullptr, 16));
      ASSERT_LT(at, bytes.size()) << label;
      bytes.data()[at] ^= static_cast<std::uint8_t>(mask);
    }
    int djpegStatus = -1;
    verdicts >> djpegStatus;
    label += pf::concat({" ", std::to_string(at)});
    // Checks both directions: status 0 demands an image, any other status demands nil.
    EXPECT_EQ(static_cast<bool>(pf::Image::withData(bytes.view())), djpegStatus == 0) << label;
    ++cases;
    if (djpegStatus == 0) ++clean;
  }
  // Without a minimum, a missing or empty verdict file would skip the loop and pass. The second
  // minimum makes sure some rows expect an image.
  EXPECT_GE(cases, 12);
  EXPECT_GE(clean, 3);
}

TEST(ImageScale, ScaleComesFromTheCallerOrTheFileName) {
  const Pixels source = pattern(40, 20, 4);
  const Bytes png = pngWrite(source);
  pf::Id twice = pf::msg::UIImage::imageWithDataScale(pf::Image::runtimeClass(), dataObject(png.view()), 2.0);
  ASSERT_TRUE(twice);
  EXPECT_EQ(2.0, pf::msg::UIImage::scale(twice));
  // Size is in points, pixels divided by scale: 40 x 20 at 2.0 gives 20 x 10.
  EXPECT_EQ((pf::CGSize{20, 10}), pf::msg::UIImage::size(twice));
  EXPECT_FALSE(pf::msg::UIImage::imageWithDataScale(pf::Image::runtimeClass(), dataObject(png.view()), 0.0));

  lwtest::InProcessApp app;
  const auto bundle = app.device().appBundlePath("com.example.host");
  const Pixels big = pattern(120, 90, 3);
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // lookup reads it.
  std::ofstream(bundle / "Icon.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  // The two icons differ in pixel size on purpose, so the reported size tells which file was
  // loaded: 120 x 90 at 2x is 60 x 45 points, 40 x 20 at 1x stays 40 x 20.
  const Bytes bigPng = pngWrite(big);
  std::ofstream(bundle / "Icon@2x.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(bigPng.data()), bigPng.size());
  std::ofstream(bundle / "Broken.png", std::ios::binary) << "garbage";

  pf::Id byName = pf::Image::named("Icon");  // the 2x file first
  ASSERT_TRUE(byName);
  EXPECT_EQ(2.0, pf::msg::UIImage::scale(byName));
  EXPECT_EQ((pf::CGSize{60, 45}), pf::msg::UIImage::size(byName));
  // A name with its extension picks that very file, even though an @2x sibling exists.
  pf::Id exact = pf::Image::named("Icon.png");
  ASSERT_TRUE(exact);
  EXPECT_EQ((pf::CGSize{40, 20}), pf::msg::UIImage::size(exact));
  EXPECT_FALSE(pf::Image::named("Broken.png"));
  EXPECT_FALSE(pf::Image::named("Missing"));
  EXPECT_FALSE(pf::Image::named(""));

  // From a file, read through NSData (so the sandbox applies).
  pf::Id fromFile =
      pf::msg::UIImage::imageWithContentsOfFile(pf::Image::runtimeClass(), (bundle / "Icon@2x.png").string());
  ASSERT_TRUE(fromFile);
  // The scale comes from the @2x in the path, as this call takes no scale argument.
  EXPECT_EQ(2.0, pf::msg::UIImage::scale(fromFile));
  EXPECT_FALSE(pf::msg::UIImage::imageWithContentsOfFile(pf::Image::runtimeClass(), "/etc/hostname"));
}

}  // namespace
