#include "desktop/qr_code.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tovra::desktop {

QrMatrix qr_encode(const std::string& text) {
  // The encoder reads a C string: a NUL inside would silently cut the text short.
  if (text.find('\0') != std::string::npos) throw QrError("QR text holds a NUL byte");
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0 /* smallest version */, QR_ECLEVEL_M, QR_MODE_8, 1),
      &QRcode_free);
  if (!code) {
    int err = errno;
    throw QrError(err == ERANGE ? std::string("QR text too long for any version")
                                 : std::string("QR encoding failed: ") + std::strerror(err));
  }
  QrMatrix m;
  m.version = code->version;
  m.size = code->width;
  m.dark.resize(static_cast<size_t>(m.size) * m.size);
  // Bit 0 of each byte is the module's colour; the other bits describe its role.
  for (size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = code->data[i] & 1;
  return m;
}

}  // namespace tovra::desktop
