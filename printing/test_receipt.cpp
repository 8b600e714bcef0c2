#include "printing/test_receipt.h"

#include <cstdio>
#include <memory>

#include "common/clock.h"
#include "common/text.h"
#include "printing/receipt_font.h"
#include "store/store.h"

namespace tovra::printing {

namespace {
constexpr int PROBE_SIZE = 20;
constexpr int LINE_GAP = 14;  // rows under each line's size
constexpr int MARGIN = 10;    // rows above the first line and below the last slot
}  // namespace

std::vector<ReceiptLine> test_receipt_lines(const std::string& title, double epoch) {
  const std::tm tm = local_tm(epoch);
  char when[64];
  std::snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min);
  return {
      {title, 34},
      {"Sınaq çeki ✓", 26},
      {"Ə ə Ş ş Ç ç Ğ ğ İ ı Ö ö Ü ü", 24},
      {when, 22},
      {"Printer birbaşa işləyir", 22},
  };
}

const std::vector<std::string>& test_receipt_font_files() {
  static const std::vector<std::string> files = {
      "C:\\Windows\\Fonts\\arialbd.ttf",
      "C:\\Windows\\Fonts\\arial.ttf",
      "DejaVuSans-Bold.ttf",
  };
  return files;
}

GreyImage draw_receipt_lines(int width, const std::vector<ReceiptLine>& lines,
                             const std::vector<std::string>& font_files) {
  std::unique_ptr<ReceiptFont> font;
  for (const std::string& file : font_files)
    if ((font = load_font_file(file, PROBE_SIZE))) break;
  if (!font) font = builtin_font();

  int height = 2 * MARGIN;
  for (const ReceiptLine& line : lines) height += line.size + LINE_GAP;
  GreyImage img(width, height, 255);

  int y = MARGIN;
  for (const ReceiptLine& line : lines) {
    const std::u32string text = utf8_decode(line.text);
    font->set_size(line.size);
    const double w = font->advance(text);
    font->draw(img, (width - w) / 2.0, y, text);
    y += line.size + LINE_GAP;
  }
  return img;
}

}  // namespace tovra::printing

namespace tovra {

std::string Store::test_receipt(int width_dots, const std::string& title) {
  using namespace printing;
  return escpos_raster(
      draw_receipt_lines(width_dots, test_receipt_lines(title, epoch_now()), test_receipt_font_files()));
}

}  // namespace tovra
