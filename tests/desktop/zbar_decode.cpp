#include "tests/desktop/zbar_decode.h"

#include <zbar.h>

#include <memory>
#include <stdexcept>

namespace tovra::testing {

std::vector<std::string> zbar_decode(const GreyImage& img) {
  if (img.width <= 0 || img.height <= 0 ||
      img.pixels.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height))
    throw std::invalid_argument("zbar_decode: raster size does not match its pixels");
  std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)> scanner(
      zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)> image(zbar::zbar_image_create(),
                                                                                  &zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(img.width), static_cast<unsigned>(img.height));
  // zbar reads the buffer in place; no cleanup handler, the caller keeps it alive.
  zbar::zbar_image_set_data(image.get(), img.pixels.data(), img.pixels.size(), nullptr);
  std::vector<std::string> out;
  if (zbar::zbar_scan_image(scanner.get(), image.get()) < 0) return out;
  for (const zbar::zbar_symbol_t* sym = zbar::zbar_image_first_symbol(image.get()); sym;
       sym = zbar::zbar_symbol_next(sym))
    out.emplace_back(zbar::zbar_symbol_get_data(sym), zbar::zbar_symbol_get_data_length(sym));
  return out;
}

}  // namespace tovra::testing
