#pragma once
// Fonts that draw receipt text into a grey picture: TrueType files through FreeType,
// and a built-in bitmap font for a PC on which no font file loads.
#include <memory>
#include <string>
#include <string_view>

#include "printing/raster.h"

namespace tovra::printing {

class ReceiptFont {
 public:
  virtual ~ReceiptFont() = default;
  // The pixel size of the glyphs that follow; the built-in font keeps its own size.
  virtual void set_size(int px) = 0;
  // Advance width of the text in pixels, with fraction.
  virtual double advance(std::u32string_view text) = 0;
  // Draws the text in black with its left edge at `x` (may be fractional or negative)
  // and the top of its line at `y`; anything outside the picture is cut off. Ink only
  // darkens: a pixel keeps the darker of its grey and the glyph's.
  virtual void draw(GreyImage& img, double x, int y, std::u32string_view text) = 0;
};

// The TrueType font in `file` at `size` pixels, or nullptr when the file is missing,
// unreadable or not a font. A bare file name (no folder, no drive) is looked for among
// the system's fonts.
std::unique_ptr<ReceiptFont> load_font_file(const std::string& file, int size);

// The built-in font: 5 × 12 cells drawn at twice their size (24 rows a line, 12
// pixels a character), printable ASCII, the Azerbaijani letters and "✓"; any other
// character is drawn as a box.
std::unique_ptr<ReceiptFont> builtin_font();

}  // namespace tovra::printing
