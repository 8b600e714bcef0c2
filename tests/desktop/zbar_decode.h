#pragma once
// Reads QR codes back with zbar, an decoder independent of the one that drew them.
#include <cstdint>
#include <string>
#include <vector>

namespace tovra::testing {

// An 8-bit grey raster, row by row, one byte per pixel.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The texts of every QR code zbar finds in the image, in the order it reports them.
std::vector<std::string> zbar_decode(const GreyImage& img);

}  // namespace tovra::testing
