#include "desktop/qr_image.h"

#include <cstring>

namespace tovra::desktop {

QImage qr_image(const QrMatrix& m, int quiet, int scale) {
  const int side = (m.size + 2 * quiet) * scale;
  QImage img(side, side, QImage::Format_RGB888);
  img.fill(Qt::white);
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) {
      if (!m.at(x, y)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        uchar* row = img.scanLine((quiet + y) * scale + dy);
        std::memset(row + static_cast<size_t>((quiet + x) * scale) * 3, 0, static_cast<size_t>(scale) * 3);
      }
    }
  }
  return img;
}

}  // namespace tovra::desktop
