#pragma once
// A grey picture for a receipt printer and its ESC/POS raster form.
#include <cstdint>
#include <string>
#include <vector>

namespace tovra::printing {

// One grey value per pixel, 0 black to 255 white, row by row from the top.
struct GreyImage {
  // Throws std::invalid_argument for a negative width or height.
  GreyImage(int width, int height, std::uint8_t fill = 255);
  std::uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
  std::uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }

  int width;
  int height;
  std::vector<std::uint8_t> px;
};

// Grey values below this print black, the rest white.
constexpr int INK_THRESHOLD = 160;
// Most picture rows sent in one GS v 0 command.
constexpr int BAND_ROWS = 200;

// The whole byte stream for the printer: ESC @, the picture after the threshold in
// GS v 0 bands of at most BAND_ROWS rows (width / 8 bytes a row, leftmost pixel in the
// most significant bit, set bit black; columns past 8 × (width / 8) are not sent),
// three line feeds and GS V 66 0 (feed to the cutter, partial cut). Throws
// std::length_error when a row needs more bytes than the command's two width bytes hold.
std::string escpos_raster(const GreyImage& img);

}  // namespace tovra::printing
