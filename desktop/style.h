#pragma once
// The window's look: the palette every screen colours its widgets from, the looks of its
// labels and buttons, the fonts, the card frame, the status chip, and the dark appearance
// switched on once for the program.
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <string>

#include "store/constants.h"

class QApplication;
class QFrame;
class QWidget;

namespace tovra::desktop {

// Product title: window title, message box titles, heading when no shop name is stored.
inline constexpr const char* TITLE = PRODUCT_TITLE;

inline constexpr const char* BG = "#0b0f0d";    // window background
inline constexpr const char* CARD = "#141b17";  // card background
inline constexpr const char* LINE = "#26322b";  // card border
inline constexpr const char* TXT = "#e9f0ec";   // primary text
inline constexpr const char* MUT = "#8da096";   // muted text: hints, secondary labels
inline constexpr const char* ACC = "#34d17a";   // accent: primary buttons, running, autostart
inline constexpr const char* AMB = "#f59e0b";   // waiting and warning texts
inline constexpr const char* RED = "#ef4444";   // errors, the stopped state

// Their shades for the buttons, the status chip and the autostart switch.
inline constexpr const char* ACC_HOVER = "#22b866";   // accent buttons under the pointer
inline constexpr const char* ON_ACC = "#06210f";      // captions on accent buttons
inline constexpr const char* SEC = "#24302a";         // secondary buttons
inline constexpr const char* SEC_HOVER = "#2f3d36";   // secondary buttons under the pointer
inline constexpr const char* ACC_DIM = "#0f2a1b";     // the chip's background behind ACC
inline constexpr const char* AMB_DIM = "#2a210b";     // the chip's background behind AMB
inline constexpr const char* RED_DIM = "#2a0f0f";     // the chip's background behind RED
inline constexpr const char* SWITCH_OFF = "#4a4d50";  // the autostart switch while off

// How a label is drawn: `pixels` pixels high, bold on request, in `colour` (nullptr: the
// toolkit's); `wrap` > 0 wraps it at that many pixels, lines left-justified.
struct LabelLook {
  int pixels = 13;
  bool bold = false;
  const char* colour = nullptr;
  int wrap = 0;

  // The same look, wrapped at `width` pixels.
  constexpr LabelLook wrapped(int width) const {
    LabelLook l = *this;
    l.wrap = width;
    return l;
  }
};

// The labels' looks that recur: a screen's heading, a card's heading, captions and
// explanations, the small print, and the set-up screen's introduction and progress texts.
inline constexpr LabelLook HEADING{.pixels = 24, .bold = true, .colour = TXT};
inline constexpr LabelLook CARD_TITLE{.pixels = 16, .bold = true, .colour = TXT};
inline constexpr LabelLook HINT{.pixels = 12, .colour = MUT};
inline constexpr LabelLook NOTE{.pixels = 11, .colour = MUT};
inline constexpr LabelLook MESSAGE{.pixels = 13, .colour = MUT};

// A button's colours: its face, its face under the pointer, its caption (nullptr: the
// toolkit's).
struct ButtonColours {
  const char* face = nullptr;
  const char* hover = nullptr;
  const char* text = nullptr;
};

// The accent button for a screen's main step, the secondary one for every other press.
inline constexpr ButtonColours ACCENT_BUTTON{.face = ACC, .hover = ACC_HOVER, .text = ON_ACC};
inline constexpr ButtonColours SECONDARY_BUTTON{.face = SEC, .hover = SEC_HOVER};

struct ButtonLook {
  int width = 0;  // the narrowest it gets; a longer caption widens it
  int height = 0;
  ButtonColours colours;
  int pixels = 13;
  bool bold = false;
};

// UTF-8 text as the toolkit's string.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// The font families every text of the window is drawn with, in order: the text face
// first, then the faces that hold the manat sign, the symbols and the emoji it lacks.
// Linux: Debian's Noto fonts; Windows: the system's Segoe UI faces.
QStringList window_font_families();

// Switches the toolkit to its dark appearance and the window's fonts (message boxes and
// dialogs included); call once, before any window exists.
void set_dark_appearance(QApplication& app);

// The window's font families at `pixels` pixels, bold on request.
QFont make_font(int pixels, bool bold = false);

// A card frame inside `parent` (not placed): CARD background, corner radius 16, a
// 1-pixel LINE border.
QFrame* make_card(QWidget* parent);

// The status chip's look: text `fg` on a rounded `bg` background.
QString chip_style(const char* fg, const char* bg);

}  // namespace tovra::desktop
