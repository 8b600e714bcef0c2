/*
 * Turns a raster print stream into pixels, and pixels into a grey PNG and back.
 * parse_raster_stream checks both ends of the stream first, then walks the bands between them and
 * appends their pixels to one row-by-row ink vector; this works because each band must be as wide
 * as the first. The Bitmap methods index that same vector without checking ranges, so callers must
 * stay inside the picture.
 */
#include "tests/printing/raster_picture.h"

#include <png.h>

#include <stdexcept>

namespace tovra::testing {

int Bitmap::count(int top, int bottom, int left, int right) const {
  // The default of -1 stands for the picture's full width.
  if (right < 0) right = width;
  int n = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) n += at(x, y);
  return n;
}

Bitmap Bitmap::rows(int top, int bottom) const {
  Bitmap b;
  b.width = width;
  b.height = bottom - top;
  b.ink.assign(ink.begin() + static_cast<std::ptrdiff_t>(top) * width,
               ink.begin() + static_cast<std::ptrdiff_t>(bottom) * width);
  return b;
}

ParsedReceipt parse_raster_stream(const std::string& s) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(s.at(at)); };
  auto fail = [&](size_t at, const std::string& what) {
    throw std::runtime_error(what + " at offset " + std::to_string(at));
  };
  if (s.compare(0, 2, "\x1b\x40") != 0) fail(0, "no ESC @");
  // The explicit length keeps the final zero byte, which a plain C string would lose.
  const std::string tail("\n\n\n\x1d\x56\x42\x00", 7);
  // Nine bytes are the opening two plus the closing seven; anything shorter would make the
  // subtraction wrap.
  if (s.size() < 9 || s.compare(s.size() - 7, 7, tail) != 0) fail(s.size(), "no feeds and partial cut");

  ParsedReceipt r;
  size_t at = 2;
  const size_t end = s.size() - 7;
  while (at < end) {
    if (end - at < 8 || s.compare(at, 4, std::string("\x1d\x76\x30\x00", 4)) != 0) fail(at, "not GS v 0 mode 0");
    // Both sizes come low byte first: 48 00 is 72 bytes a row and C8 00 is 200 rows.
    Band b{byte(at + 4) | byte(at + 5) << 8, byte(at + 6) | byte(at + 7) << 8};
    at += 8;
    const size_t size = static_cast<size_t>(b.row_bytes) * b.rows;
    if (end - at < size) fail(at, "band shorter than its header");
    if (!r.bands.empty() && b.row_bytes != r.bands[0].row_bytes) fail(at, "bands of different widths");
    r.picture.width = 8 * b.row_bytes;
    // The highest bit is the leftmost pixel, so 80 sets the first of eight columns.
    for (size_t k = 0; k < size; ++k)
      for (int bit = 7; bit >= 0; --bit) r.picture.ink.push_back((byte(at + k) >> bit) & 1);
    r.picture.height += b.rows;
    r.bands.push_back(b);
    at += size;
  }
  return r;
}

void write_png(const Bitmap& b, const std::filesystem::path& file) {
  std::vector<png_byte> grey(b.ink.size());
  for (size_t k = 0; k < grey.size(); ++k) grey[k] = b.ink[k] ? 0 : 255;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(b.width);
  img.height = static_cast<png_uint_32>(b.height);
  img.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&img, file.c_str(), 0, grey.data(), 0, nullptr))
    throw std::runtime_error("PNG not written: " + std::string(img.message));
}

Bitmap read_png(const std::filesystem::path& file) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str()))
    throw std::runtime_error("PNG not read: " + std::string(img.message));
  // The format must be set before the buffer is sized, since PNG_IMAGE_SIZE depends on it.
  img.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> grey(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, grey.data(), 0, nullptr))
    throw std::runtime_error("PNG not read: " + std::string(img.message));
  Bitmap b;
  b.width = static_cast<int>(img.width);
  b.height = static_cast<int>(img.height);
  b.ink.resize(grey.size());
  for (size_t k = 0; k < grey.size(); ++k) b.ink[k] = grey[k] < 128;
  return b;
}

}  // namespace tovra::testing
