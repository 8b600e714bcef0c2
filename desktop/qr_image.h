#pragma once
// Turns a QR grid into the picture the status screen shows.
#include <QImage>

#include "desktop/qr_code.h"

namespace tovra::desktop {

// Black modules on white, `quiet` light modules around the symbol, `scale` pixels per
// module, 24-bit RGB.
QImage qr_image(const QrMatrix& m, int quiet = 2, int scale = 8);

}  // namespace tovra::desktop
