#include "printing/raster.h"

#include <algorithm>
#include <stdexcept>

namespace tovra::printing {

GreyImage::GreyImage(int w, int h, std::uint8_t fill) : width(w), height(h) {
  if (w < 0 || h < 0) throw std::invalid_argument("picture size must not be negative");
  px.assign(static_cast<size_t>(w) * static_cast<size_t>(h), fill);
}

std::string escpos_raster(const GreyImage& img) {
  const int row_bytes = img.width / 8;
  if (row_bytes > 0xFFFF) throw std::length_error("receipt picture too wide for GS v 0");
  const int bands = (img.height + BAND_ROWS - 1) / BAND_ROWS;

  std::string out;
  out.reserve(2 + static_cast<size_t>(bands) * 8 + static_cast<size_t>(row_bytes) * img.height + 7);
  out += "\x1b\x40";
  for (int top = 0; top < img.height; top += BAND_ROWS) {
    const int rows = std::min(BAND_ROWS, img.height - top);
    out += "\x1d\x76\x30";
    out += '\0';
    out += static_cast<char>(row_bytes & 0xFF);
    out += static_cast<char>(row_bytes >> 8);
    out += static_cast<char>(rows & 0xFF);
    out += static_cast<char>(rows >> 8);
    for (int y = top; y < top + rows; ++y) {
      const std::uint8_t* row = &img.px[static_cast<size_t>(y) * static_cast<size_t>(img.width)];
      for (int b = 0; b < row_bytes; ++b) {
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k)
          if (row[b * 8 + k] < INK_THRESHOLD) byte |= 0x80u >> k;
        out += static_cast<char>(byte);
      }
    }
  }
  out += "\n\n\n";
  out += std::string("\x1d\x56\x42\x00", 4);
  return out;
}

}  // namespace tovra::printing
