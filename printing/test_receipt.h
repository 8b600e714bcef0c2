#pragma once
// The test receipt: five lines of text drawn as a picture, so that every letter, the
// Azerbaijani ones included, prints as drawn whatever fonts the printer has.
#include <string>
#include <vector>

#include "printing/raster.h"

namespace tovra::printing {

struct ReceiptLine {
  std::string text;
  int size;  // pixels
};

// The five lines for `title` at the local time `epoch` ("%d.%m.%Y %H:%M").
std::vector<ReceiptLine> test_receipt_lines(const std::string& title, double epoch);

// The font files tried in order: Arial Bold and Arial in the Windows fonts folder,
// then DejaVu Sans Bold wherever the system keeps it.
const std::vector<std::string>& test_receipt_font_files();

// The picture: `width` × (the sum of size + 14 over the lines, plus 20) pixels, white,
// with each line centred (its left edge may be fractional or left of the picture) from
// the top at y = 10, one slot of size + 14 rows a line. The font is the first of
// `font_files` that loads at 20 pixels, at each line's size; when none loads, the
// built-in font at its own size.
GreyImage draw_receipt_lines(int width, const std::vector<ReceiptLine>& lines,
                             const std::vector<std::string>& font_files);

}  // namespace tovra::printing
