#pragma once
// The QR symbol of a text as a grid of modules, from libqrencode. Qt-free: the window
// turns the grid into an image (qr_image.h).
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra::desktop {

// A text the encoder refused (too long for any version, or holding a NUL byte).
struct QrError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The modules of one QR symbol, row by row, without the quiet zone.
struct QrMatrix {
  int version = 0;
  int size = 0;             // modules per side
  std::vector<bool> dark;   // size * size, row-major
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
};

// Encodes `text` at error-correction level M in the smallest version that holds it,
// case kept. Throws QrError when it cannot be encoded.
QrMatrix qr_encode(const std::string& text);

}  // namespace tovra::desktop
