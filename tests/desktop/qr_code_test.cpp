// The QR grid of an address, read back with zbar.
#include "desktop/qr_code.h"

#include <gtest/gtest.h>

#include "tests/desktop/zbar_decode.h"

namespace tovra::desktop {
namespace {

using tovra::testing::GreyImage;
using tovra::testing::zbar_decode;

// The plainest possible drawing of the grid, so that zbar judges the modules alone.
GreyImage render(const QrMatrix& m, int quiet = 4, int scale = 4) {
  GreyImage img;
  img.width = img.height = (m.size + 2 * quiet) * scale;
  img.pixels.assign(static_cast<size_t>(img.width) * img.height, 255);
  for (int y = 0; y < m.size; ++y)
    for (int x = 0; x < m.size; ++x)
      if (m.at(x, y))
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx)
            img.pixels[static_cast<size_t>((quiet + y) * scale + dy) * img.width + (quiet + x) * scale + dx] = 0;
  return img;
}

TEST(QrCode, AddressesDecodeToTheExactText) {
  for (const std::string url : {"http://192.168.1.20:8790/", "http://10.0.0.2:8790/",
                                "http://172.31.255.254:8790/", "http://Host.Example:8790/Kassa"}) {
    QrMatrix m = qr_encode(url);
    ASSERT_EQ(m.dark.size(), static_cast<size_t>(m.size) * m.size);
    EXPECT_EQ(zbar_decode(render(m)), std::vector<std::string>{url});
  }
}

TEST(QrCode, LevelMInTheSmallestVersion) {
  // Byte capacities of versions 1 to 3: L 17/32/53, M 14/26/42, Q 11/20/32. Level M is
  // the only one that puts 21 to 26 bytes into version 2 and 27 to 32 into version 3.
  // Lower-case letters keep the whole text in byte mode, so the sizes are exact.
  struct Case {
    size_t bytes;
    int version;
  } cases[] = {{11, 1}, {14, 1}, {15, 2}, {25, 2}, {26, 2}, {27, 3}, {32, 3}, {42, 3}, {43, 4}};
  for (const auto& c : cases) {
    std::string text = "http://" + std::string(c.bytes - 8, 'k') + "/";
    QrMatrix m = qr_encode(text);
    EXPECT_EQ(m.version, c.version) << c.bytes << " bytes";
    EXPECT_EQ(m.size, 17 + 4 * c.version) << c.bytes << " bytes";
    EXPECT_EQ(zbar_decode(render(m)), std::vector<std::string>{text});
  }
  // Digits are packed tighter by the encoder's own segment choice: an address of 28
  // characters still fits version 2.
  EXPECT_EQ(qr_encode("http://192.168.100.200:8790/").version, 2);
}

TEST(QrCode, TextsTheEncoderCannotTakeAreRefused) {
  EXPECT_THROW(qr_encode(std::string("http://a\0b/", 11)), QrError);
  EXPECT_THROW(qr_encode(std::string(3000, 'x')), QrError);  // beyond version 40 at level M
}

}  // namespace
}  // namespace tovra::desktop
