// The test receipt: its byte layout, the threshold and bands of the raster, the fonts
// it falls back on, and its picture read back from the bytes as a person would see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/fonts.h"
#include "printing/raster.h"
#include "printing/test_receipt.h"
#include "tests/printing/raster_picture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

using printing::GreyImage;

constexpr const char* DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* LETTERS = "Ə ə Ş ş Ç ç Ğ ğ İ ı Ö ö Ü ü";

// The rows of each line's slot: 10 + the sum of (size + 14) of the lines above.
struct Slot {
  int top, bottom;
};
// The line sizes are 34, 26, 24, 22 and 22: the first slot runs from 10 to 10 + 34 + 14 = 58, the
// second to 58 + 26 + 14 = 98, and so on to 208. The picture is 218 rows high, which leaves ten
// white rows at the bottom.
constexpr Slot SLOTS[5] = {{10, 58}, {58, 98}, {98, 136}, {136, 172}, {172, 208}};

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would index outside the digit table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Leftmost and rightmost ink column in rows [top, bottom), or {-1, -1}.
std::pair<int, int> ink_columns(const Bitmap& b, int top, int bottom) {
  // `lo` is set once, at the first column with ink, while `hi` moves along with each later one;
  // both stay -1 when the rows are blank.
  int lo = -1, hi = -1;
  for (int x = 0; x < b.width; ++x)
    if (b.count(top, bottom, x, x + 1)) {
      if (lo < 0) lo = x;
      hi = x;
    }
  return {lo, hi};
}

Bitmap thresholded(const GreyImage& img) {
  Bitmap b;
  b.width = img.width;
  b.height = img.height;
  // The comparison is strict, so a pixel exactly at the threshold is white.
  for (auto v : img.px) b.ink.push_back(v < printing::INK_THRESHOLD);
  return b;
}

class TestReceiptTest : public SandboxTest {
 protected:
  std::string out_dir() {
    // The pictures go under the build directory, not the test's sandbox, so they can be opened
    // after the run.
    std::filesystem::path p = std::filesystem::path(TOVRA_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(p);
    return p.string();
  }
};

TEST_F(TestReceiptTest, DefaultStreamHasTheInitTwoBandsAndThePartialCut) {
  const std::string r = Store::test_receipt();
  // 2 bytes of init, two headers of 8, 218 rows of 72 bytes (15,696) and 7 closing bytes add up to
  // 15,721.
  ASSERT_EQ(r.size(), 15721u);
  EXPECT_EQ(hex(r.substr(0, 10)), "1B 40 1D 76 30 00 48 00 C8 00");
  // The second band follows 200 rows of 72 bytes and holds the last 18.
  EXPECT_EQ(hex(r.substr(2 + 8 + 72 * 200, 8)), "1D 76 30 00 48 00 12 00");
  EXPECT_EQ(hex(r.substr(r.size() - 7)), "0A 0A 0A 1D 56 42 00");

  ParsedReceipt p = parse_raster_stream(r);
  ASSERT_EQ(p.bands.size(), 2u);
  EXPECT_EQ(p.bands[0].rows, 200);
  EXPECT_EQ(p.bands[1].rows, 18);
  EXPECT_EQ(p.picture.width, 576);
  EXPECT_EQ(p.picture.height, 218);
}

TEST_F(TestReceiptTest, DateLineFollowsTheLocalClock) {
  struct Case {
    const char* at;
    const char* shown;
  } cases[] = {
      {"2025-03-10 09:03:07", "10.03.2025 09:03"},
      {"2025-01-01 00:00:00", "01.01.2025 00:00"},
      {"2024-12-31 23:59:59", "31.12.2024 23:59"},
  };
  for (const Case& c : cases) {
    // Seconds are dropped, not rounded: 23:59:59 on the last day of the year still shows 23:59 of
    // that day.
    auto lines = printing::test_receipt_lines("Kassa", local_epoch(c.at));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].text, c.shown) << c.at;
  }
  auto lines = printing::test_receipt_lines("Kassa", 0);
  std::vector<std::pair<std::string, int>> got;
  for (auto& l : lines) got.emplace_back(l.text, l.size);
  EXPECT_EQ(got[0], (std::pair<std::string, int>{"Kassa", 34}));
  EXPECT_EQ(got[1], (std::pair<std::string, int>{"Sınaq çeki ✓", 26}));
  EXPECT_EQ(got[2], (std::pair<std::string, int>{LETTERS, 24}));
  // The text for epoch 0 depends on the local time zone, so only the size of this line is
  // compared.
  EXPECT_EQ(got[3].second, 22);
  EXPECT_EQ(got[4], (std::pair<std::string, int>{"Printer birbaşa işləyir", 22}));
}

TEST_F(TestReceiptTest, ANewMinuteChangesOnlyTheDateLine) {
  set_time("2025-03-10 09:03:07");
  Bitmap before = parse_raster_stream(Store::test_receipt()).picture;
  set_time("2025-03-10 09:04:59");
  Bitmap after = parse_raster_stream(Store::test_receipt()).picture;
  int changed_in = 0, changed_out = 0;
  // The conditional picks which counter is incremented: a differing pixel in rows 136 to 171, the
  // date line's slot, counts as inside, any other as outside.
  for (int y = 0; y < before.height; ++y)
    for (int x = 0; x < before.width; ++x)
      if (before.at(x, y) != after.at(x, y)) ++(y >= SLOTS[3].top && y < SLOTS[3].bottom ? changed_in : changed_out);
  // Without this check a receipt that ignored the clock would pass, as nothing would change
  // anywhere.
  EXPECT_GT(changed_in, 0);
  EXPECT_EQ(changed_out, 0);
}

TEST(RasterTest, GreyBelow160PrintsBlackAnd160White) {
  // One row of 16 pixels: each value in turn at one position, the rest white.
  struct Case {
    std::uint8_t grey;
    bool black;
  } cases[] = {{0, true}, {100, true}, {159, true}, {160, false}, {200, false}, {255, false}};
  for (const Case& c : cases) {
    GreyImage img(16, 1);
    img.at(0, 0) = c.grey;   // the most significant bit of the first byte
    img.at(15, 0) = c.grey;  // the least significant bit of the second
    const std::string r = printing::escpos_raster(img);
    // The pixel bytes start at offset 10, after the two init bytes and the eight-byte band header.
    // Black at both ends of the row gives 80 01.
    EXPECT_EQ(hex(r.substr(2 + 8, 2)), c.black ? "80 01" : "00 00") << int(c.grey);
  }
}

TEST(RasterTest, ColumnsPastTheLastWholeByteAreNotSent) {
  // 21 pixels wide: two bytes a row; columns 16 to 20 are black but never sent.
  GreyImage img(21, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 13; x < 21; ++x) img.at(x, y) = 0;
  const std::string r = printing::escpos_raster(img);
  EXPECT_EQ(hex(r.substr(2, 8)), "1D 76 30 00 02 00 02 00");
  // Of the black columns 13 to 20 only 13, 14 and 15 fall in the two bytes sent. They are the
  // three lowest bits of the second byte, hence 07 in each of the two rows.
  EXPECT_EQ(hex(r.substr(10, 4)), "00 07 00 07");
  EXPECT_EQ(r.size(), 2u + 8 + 4 + 7);

  GreyImage narrow(7, 3, 0);  // less than one byte: rows of no bytes
  // The header still announces three rows, but no pixel bytes follow it and the closing bytes come
  // straight after.
  EXPECT_EQ(hex(printing::escpos_raster(narrow)), "1B 40 1D 76 30 00 00 00 03 00 0A 0A 0A 1D 56 42 00");
}

TEST(RasterTest, BandsHoldAtMost200RowsAndTheLastTheRest) {
  struct Case {
    int height;
    std::vector<int> bands;
  } cases[] = {
      {0, {}}, {1, {1}}, {199, {199}}, {200, {200}}, {201, {200, 1}}, {218, {200, 18}}, {400, {200, 200}}, {401, {200, 200, 1}},
  };
  for (const Case& c : cases) {
    GreyImage img(8 * 300, c.height);  // 300 bytes a row: xL 44, xH 1
    // The heights stay below the width of 2,400, so each row has its black pixel in a column of
    // its own, and a swapped or repeated row would show.
    for (int y = 0; y < c.height; ++y) img.at(y % img.width, y) = 0;
    ParsedReceipt p = parse_raster_stream(printing::escpos_raster(img));
    std::vector<int> rows;
    for (auto& b : p.bands) {
      rows.push_back(b.rows);
      EXPECT_EQ(b.row_bytes, 300);
    }
    EXPECT_EQ(rows, c.bands) << c.height;
    ASSERT_EQ(p.picture.height, c.height);
    // Row order survives the bands: the one black pixel of row y is at column y.
    for (int y = 0; y < c.height; ++y) ASSERT_TRUE(p.picture.at(y, y)) << y;
    // One black pixel was found in each row; a total equal to the height rules out any further
    // ink.
    EXPECT_EQ(p.picture.count(0, c.height), c.height);
  }
}

TEST(RasterTest, RefusesSizesTheCommandCannotCarry) {
  EXPECT_THROW(GreyImage(-8, 10), std::invalid_argument);
  // The row size travels in two bytes, so 65,535 is the largest that fits. A height of 0 allows
  // such widths to be tried without pixel memory, and the size is refused even though no band
  // would be sent. The accepted case is just the 2 opening and 7 closing bytes.
  EXPECT_THROW(printing::escpos_raster(GreyImage(8 * 65536, 0)), std::length_error);
  EXPECT_EQ(printing::escpos_raster(GreyImage(8 * 65535, 0)).size(), 9u);
  EXPECT_THROW(Store::test_receipt(-1), std::invalid_argument);
}

TEST_F(TestReceiptTest, AWidthNotAMultipleOf8SendsWholeBytesOnly) {
  struct Case {
    int width, row_bytes;
  } cases[] = {{583, 72}, {577, 72}, {384, 48}, {100, 12}, {7, 0}};
  for (const Case& c : cases) {
    const std::string r = Store::test_receipt(c.width);
    // The 218 rows need two band headers at each width, even at 7 pixels, where the rows hold no
    // bytes and the stream is 2 + 16 + 7 = 25 bytes.
    EXPECT_EQ(r.size(), 2u + 2 * 8 + static_cast<size_t>(c.row_bytes) * 218 + 7) << c.width;
    ParsedReceipt p = parse_raster_stream(r);
    EXPECT_EQ(p.picture.width, 8 * c.row_bytes);
    // The sent columns are the picture's own first columns.
    GreyImage img = printing::draw_receipt_lines(c.width, printing::test_receipt_lines(PRODUCT_TITLE, epoch_now()),
                                                 printing::test_receipt_font_files());
    Bitmap full = thresholded(img);
    for (int y = 0; y < 218; ++y)
      for (int x = 0; x < p.picture.width; ++x) ASSERT_EQ(p.picture.at(x, y), full.at(x, y)) << c.width << " " << x << "," << y;
  }
}

TEST_F(TestReceiptTest, ATitleWiderThanThePaperIsCentredAndCutAtBothEnds) {
  const std::string title = "Velmora Tovra — Dadlı Dönər və Şirniyyat Evi";
  auto lines = printing::test_receipt_lines(title, epoch_now());
  Bitmap paper = thresholded(printing::draw_receipt_lines(576, lines, printing::test_receipt_font_files()));
  auto [lo, hi] = ink_columns(paper, SLOTS[0].top, SLOTS[0].bottom);
  // Ink in the first and the last column shows that the title runs past both edges.
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 575);
  // The same title on wide paper, seen through a 576-column window in its middle.
  const int wide = 2576, off = (wide - 576) / 2;
  // The window starts at (2576 - 576) / 2 = 1000 and covers columns 1000 to 1575. The widths
  // differ by an even number, so both centres lie a whole number of pixels apart and the two
  // drawings can be compared pixel by pixel.
  Bitmap whole = thresholded(printing::draw_receipt_lines(wide, lines, printing::test_receipt_font_files()));
  auto [wlo, whi] = ink_columns(whole, SLOTS[0].top, SLOTS[0].bottom);
  // The title must reach beyond the window on both sides, otherwise the comparison below would not
  // involve a cut title.
  EXPECT_LT(wlo, off);
  EXPECT_GT(whi, off + 575);
  // In a centred line the first and last ink columns add up to the width less one, here 2575. The
  // small tolerance allows for blank space inside the outer glyphs.
  EXPECT_NEAR(wlo + whi, wide - 1, 4) << "the whole title is centred";
  for (int y = SLOTS[0].top; y < SLOTS[0].bottom; ++y)
    for (int x = 0; x < 576; ++x) ASSERT_EQ(paper.at(x, y), whole.at(off + x, y)) << x << "," << y;
}

TEST_F(TestReceiptTest, FontFilesAreTriedInOrderSkippingMissingAndBrokenOnes) {
  // This file exists but cannot be loaded as a font, which is a different failure from a path that
  // is not there.
  const std::string broken = (dir_->path() / "arialbd.ttf").string();
  std::ofstream(broken) << "not a font";
  auto lines = printing::test_receipt_lines(PRODUCT_TITLE, epoch_now());
  auto draw = [&](std::vector<std::string> files) { return printing::draw_receipt_lines(576, lines, files).px; };

  const auto bold = draw({DEJAVU_BOLD});
  EXPECT_EQ(draw(printing::test_receipt_font_files()), bold) << "the Windows files are missing here";
  // The first name is missing and the second is broken, so the third, a bare file name, has to be
  // looked up and used.
  EXPECT_EQ(draw({"C:\\Windows\\Fonts\\arial.ttf", broken, "DejaVuSans-Bold.ttf"}), bold);
  EXPECT_EQ(draw({"/nonexistent/arial.ttf", DEJAVU, DEJAVU_BOLD}), draw({DEJAVU}));
  // The two fonts must draw differently, or the order check above would pass whichever file was
  // taken.
  EXPECT_NE(draw({DEJAVU}), bold);
}

TEST(FontLookupTest, ABareFileNameIsFoundAmongTheSystemFonts) {
  // The tests with exact pictures rely on the DejaVu fonts being installed at these paths.
  EXPECT_EQ(platform::find_font_file("DejaVuSans-Bold.ttf"), std::optional<std::string>(DEJAVU_BOLD));
  EXPECT_EQ(platform::find_font_file("DejaVuSans.ttf"), std::optional<std::string>(DEJAVU));
  EXPECT_EQ(platform::find_font_file("NoSuchFont-Bold.ttf"), std::nullopt);
  EXPECT_EQ(platform::find_font_file("dejavusans-bold.ttf"), std::nullopt) << "names are matched exactly";
  EXPECT_EQ(platform::find_font_file(""), std::nullopt);
}

TEST_F(TestReceiptTest, WithoutAnyFontFileTheBuiltInFontDrawsEveryLineAtTheSameHeight) {
  const std::string broken = (dir_->path() / "broken.ttf").string();
  std::ofstream(broken) << "not a font";
  auto lines = printing::test_receipt_lines(PRODUCT_TITLE, epoch_now());
  // One missing path, one broken file and one unknown bare name: none of them yields a font.
  GreyImage img = printing::draw_receipt_lines(576, lines, {"C:\\Windows\\Fonts\\arialbd.ttf", broken, "NoSuchFont.ttf"});
  ASSERT_EQ(img.width, 576);
  ASSERT_EQ(img.height, 218);
  const std::string r = printing::escpos_raster(img);
  EXPECT_EQ(r.size(), 15721u);
  Bitmap b = parse_raster_stream(r).picture;
  // The picture is written before the line checks, so it is there to look at when one of them
  // fails.
  write_png(b, out_dir() + "/test_receipt_builtin.png");
  for (int k = 0; k < 5; ++k) {
    const Slot s = SLOTS[k];
    EXPECT_GT(b.count(s.top, s.bottom), 100) << "line " << k + 1;
    auto [lo, hi] = ink_columns(b, s.top, s.bottom);
    // Paper columns run from 0 to 575, so a line with ink from 100 to 475 is centred: 100 + 475 =
    // 575.
    EXPECT_NEAR(lo + hi, 575, 2) << "line " << k + 1 << " centred";
  }
  EXPECT_EQ(b.count(0, SLOTS[0].top), 0);
  EXPECT_EQ(b.count(SLOTS[4].bottom, 218), 0);
}

// Draws a line with FreeType directly, the way a simple program would: each glyph
// rendered at the whole pixel nearest its pen position, the line centred on 576
// columns; `boxes` draws the font's missing-glyph box in place of every letter.
Bitmap dejavu_line(const std::string& text, int size, bool boxes = false) {
  FT_Library lib;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, DEJAVU_BOLD, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, size);
  const std::u32string u = utf8_decode(text);
  // Glyph 0 is the font's missing-glyph shape. Spaces keep their own glyph, so the boxes stay
  // apart like the letters.
  auto index = [&](char32_t c) { return boxes && c != U' ' ? 0u : FT_Get_Char_Index(face, c); };
  long w = 0;  // 26.6 pixels
  // The whole width is needed before the first glyph can be placed. Hinting is off in both passes,
  // so the advances measured here are the ones used for drawing.
  for (char32_t c : u) {
    FT_Load_Glyph(face, index(c), FT_LOAD_NO_HINTING);
    w += face->glyph->advance.x;
  }
  Bitmap b;
  b.width = 576;
  b.height = size + 14;
  b.ink.assign(static_cast<size_t>(b.width) * b.height, 0);
  // FreeType counts in 64ths of a pixel, so the paper width is scaled by 64 before the line is
  // centred.
  long pen = (576 * 64 - w) / 2;
  const int baseline = static_cast<int>(face->size->metrics.ascender >> 6);
  for (char32_t c : u) {
    FT_Load_Glyph(face, index(c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
    const FT_Bitmap& bm = face->glyph->bitmap;
    // Adding 32, half a pixel, before the shift rounds to the nearest pixel: a pen at 100 is 1.56
    // pixels and gives 132 >> 6 = 2.
    const int left = static_cast<int>((pen + 32) >> 6);
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned k = 0; k < bm.width; ++k) {
        int x = left + face->glyph->bitmap_left + static_cast<int>(k), y = baseline - face->glyph->bitmap_top + static_cast<int>(r);
        // FreeType gives coverage, where high means ink, while the receipt's grey is low for ink.
        // With the threshold at 160 the limit is 95: coverage 96 is grey 159 and prints, 95 is
        // grey 160 and does not.
        if (x >= 0 && x < b.width && y >= 0 && y < b.height && bm.buffer[r * bm.pitch + k] > 255 - printing::INK_THRESHOLD)
          b.ink[static_cast<size_t>(y) * b.width + x] = 1;
      }
    // The pen keeps its fraction and only the drawing position is rounded, so rounding errors do
    // not add up along the line.
    pen += face->glyph->advance.x;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return b;
}

// The share of a's ink that has ink of b within one pixel.
double covered(const Bitmap& a, const Bitmap& b) {
  // The measure has a direction: it ignores ink that only `b` has, so callers compare both ways
  // round. The one-pixel margin absorbs small differences in rounding and smoothing. A picture
  // without ink scores 0 instead of dividing by zero.
  int ink = 0, near = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (!a.at(x, y)) continue;
      ++ink;
      bool hit = false;
      for (int dy = -1; dy <= 1 && !hit; ++dy)
        for (int dx = -1; dx <= 1 && !hit; ++dx) {
          int xx = x + dx, yy = y + dy;
          hit = xx >= 0 && xx < b.width && yy >= 0 && yy < b.height && b.at(xx, yy);
        }
      near += hit;
    }
  return ink ? static_cast<double>(near) / ink : 0;
}

TEST_F(TestReceiptTest, ThePrintedPictureShowsEveryLineAndTheAzerbaijaniLetters) {
  const std::string png = out_dir() + "/test_receipt.png";
  // The checks below run on what was read back from the PNG, so the saved file is itself what they
  // confirm.
  write_png(parse_raster_stream(Store::test_receipt()).picture, png);
  const Bitmap b = read_png(png);
  ASSERT_EQ(b.width, 576);
  ASSERT_EQ(b.height, 218);

  for (int k = 0; k < 5; ++k) {
    const Slot s = SLOTS[k];
    EXPECT_GT(b.count(s.top, s.bottom), 200) << "line " << k + 1 << " has ink";
    auto [lo, hi] = ink_columns(b, s.top, s.bottom);
    EXPECT_NEAR(lo + hi, 575, 3) << "line " << k + 1 << " is centred";
  }
  EXPECT_EQ(b.count(0, SLOTS[0].top), 0) << "white above the title";
  EXPECT_EQ(b.count(SLOTS[4].bottom, 218), 0) << "white below the last line";

  // Line 3 as drawn with DejaVu directly, and as a row of missing-glyph boxes.
  const Bitmap line = b.rows(SLOTS[2].top, SLOTS[2].bottom);
  // Size 24 gives a picture 24 + 14 = 38 rows high, the same as rows 98 to 135 cut from the
  // receipt, so both can be compared without shifting.
  const Bitmap letters = dejavu_line(LETTERS, 24);
  const Bitmap boxes = dejavu_line(LETTERS, 24, true);
  // The first direction catches ink that does not belong to the letters, the second catches
  // missing parts such as a cedilla or a dot.
  EXPECT_GT(covered(line, letters), 0.95);
  EXPECT_GT(covered(letters, line), 0.95);
  EXPECT_NEAR(line.count(0, line.height), letters.count(0, letters.height), letters.count(0, letters.height) / 10);
  // Boxes and letters share some ink by chance, so the limit is well below the letters' 0.95 but
  // not near zero.
  EXPECT_LT(covered(line, boxes), 0.8) << "line 3 is not a row of boxes";
  EXPECT_LT(covered(boxes, line), 0.8) << "line 3 is not a row of boxes";
}

}  // namespace
}  // namespace tovra::testing
