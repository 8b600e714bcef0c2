#pragma once
// Reading a receipt printer's raster stream back into a picture, the way the printer
// would, and keeping that picture as a PNG file for a person to look at.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::testing {

// One bit per pixel; true is ink.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ink;
  bool at(int x, int y) const { return ink[static_cast<size_t>(y) * width + x] != 0; }
  // Ink pixels in rows [top, bottom) and columns [left, right).
  int count(int top, int bottom, int left = 0, int right = -1) const;
  // The picture's rows [top, bottom).
  Bitmap rows(int top, int bottom) const;
};

struct Band {
  int row_bytes;
  int rows;
};

struct ParsedReceipt {
  std::vector<Band> bands;
  Bitmap picture;  // 8 × row_bytes wide, the bands one under the other
};

// Reads ESC @, GS v 0 mode 0 bands, three line feeds and GS V 66 0, and nothing else;
// throws std::runtime_error naming the offset of anything unexpected.
ParsedReceipt parse_raster_stream(const std::string& bytes);

// Black on white, one grey byte per pixel; throws when the file cannot be written or read.
void write_png(const Bitmap& b, const std::filesystem::path& file);
Bitmap read_png(const std::filesystem::path& file);

}  // namespace tovra::testing
