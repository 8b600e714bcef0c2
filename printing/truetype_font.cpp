// TrueType text through FreeType: unhinted outlines placed at their exact fractional
// pen position and rendered with 256 levels of coverage (anti-aliased edges).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/fonts.h"
#include "printing/receipt_font.h"

namespace tovra::printing {

namespace {

constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// A failure of FreeType while drawing (not a file error): it reaches the caller.
class FreeTypeError : public std::runtime_error {
 public:
  FreeTypeError(const char* what, FT_Error e) : std::runtime_error(std::string(what) + " (FreeType " + std::to_string(e) + ")") {}
};

bool is_bare_name(const std::string& file) {
  return file.find_first_of("/\\:") == std::string::npos;
}

class TrueTypeFont : public ReceiptFont {
 public:
  TrueTypeFont(FT_Library lib, FT_Face face) : lib_(lib), face_(face) {}
  ~TrueTypeFont() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  TrueTypeFont(const TrueTypeFont&) = delete;
  TrueTypeFont& operator=(const TrueTypeFont&) = delete;

  void set_size(int px) override {
    if (FT_Error e = FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(px))) throw FreeTypeError("font size", e);
  }

  double advance(std::u32string_view text) override {
    std::int64_t pen = 0;
    walk(text, [&](FT_UInt, std::int64_t) {}, pen);
    return static_cast<double>(pen) / 64.0;
  }

  void draw(GreyImage& img, double x, int y, std::u32string_view text) override {
    const int baseline = y + static_cast<int>((face_->size->metrics.ascender + 32) >> 6);
    // Half a 64th rounds up wherever the line starts, so moving the paper's edge moves
    // the text by exactly as much.
    std::int64_t pen = static_cast<std::int64_t>(std::floor(x * 64.0 + 0.5));
    walk(
        text,
        [&](FT_UInt glyph, std::int64_t at) {
          if (FT_Error e = FT_Load_Glyph(face_, glyph, LOAD_FLAGS)) throw FreeTypeError("glyph", e);
          FT_GlyphSlot slot = face_->glyph;
          if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
          const std::int64_t whole = at >> 6;  // floor, also left of the picture
          FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(at - whole * 64), 0);
          if (FT_Error e = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) throw FreeTypeError("render", e);
          blit(img, slot->bitmap, whole + slot->bitmap_left, baseline - slot->bitmap_top);
        },
        pen);
  }

 private:
  // Calls `glyph(index, pen)` for each character with its pen position (26.6 pixels),
  // moving `pen` by the unhinted advance and the pair kerning.
  template <class F>
  void walk(std::u32string_view text, F&& glyph, std::int64_t& pen) {
    const bool kerning = FT_HAS_KERNING(face_);
    FT_UInt prev = 0;
    for (char32_t c : text) {
      FT_UInt index = FT_Get_Char_Index(face_, c);
      if (kerning && prev && index) {
        FT_Vector k{};
        if (FT_Get_Kerning(face_, prev, index, FT_KERNING_UNFITTED, &k) == 0) pen += k.x;
      }
      glyph(index, pen);
      FT_Fixed adv = 0;  // 16.16 pixels
      if (FT_Error e = FT_Get_Advance(face_, index, LOAD_FLAGS, &adv)) throw FreeTypeError("advance", e);
      pen += (adv + 512) >> 10;
      prev = index;
    }
  }

  static void blit(GreyImage& img, const FT_Bitmap& bm, std::int64_t left, int top) {
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int y = top + static_cast<int>(r);
      if (y < 0 || y >= img.height) continue;
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      for (unsigned c = 0; c < bm.width; ++c) {
        const std::int64_t x = left + c;
        if (x < 0 || x >= img.width || src[c] == 0) continue;
        std::uint8_t& px = img.at(static_cast<int>(x), y);
        px = std::min<std::uint8_t>(px, static_cast<std::uint8_t>(255 - src[c]));
      }
    }
  }

  FT_Library lib_;
  FT_Face face_;
};

}  // namespace

std::unique_ptr<ReceiptFont> load_font_file(const std::string& file, int size) {
  std::string path = file;
  if (is_bare_name(file)) {
    auto found = platform::find_font_file(file);
    if (!found) return nullptr;
    path = *found;
  }
  FT_Library lib = nullptr;
  if (FT_Error e = FT_Init_FreeType(&lib)) throw FreeTypeError("FreeType", e);
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0 || !FT_IS_SCALABLE(face) ||
      FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return nullptr;  // missing, unreadable or not a TrueType font
  }
  return std::make_unique<TrueTypeFont>(lib, face);
}

}  // namespace tovra::printing
