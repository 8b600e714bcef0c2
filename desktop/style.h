#pragma once
// The window's look: the palette every screen colours its widgets from, the fonts, the
// card frame, the status chip, and the dark appearance switched on once for the program.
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
