#pragma once
// Small builders for the screens' widgets: labels, buttons and entries with the sizes,
// fonts and colours the screens give them.
#include <QString>
#include <Qt>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tovra::desktop {

// A label of `pixels` pixels in `colour` (nullptr: the toolkit's); `wrap` > 0 wraps it
// at that many pixels, lines left-justified.
QLabel* make_label(QWidget* parent, const QString& text, int pixels, bool bold, const char* colour, int wrap = 0);

// Sets the text colour of a label or button.
void set_colour(QWidget* w, const char* colour);

struct ButtonLook {
  int width = 0;   // the narrowest it gets; a longer caption widens it
  int height = 0;
  const char* face = nullptr;
  const char* hover = nullptr;
  const char* text = nullptr;  // nullptr: the toolkit's
  int pixels = 13;
  bool bold = false;
};
QPushButton* make_button(QWidget* parent, const QString& caption, const ButtonLook& look);

// An entry of a fixed size with a placeholder; `masked` shows every character as "•".
// `pixels` 0 keeps the toolkit's entry font.
QLineEdit* make_entry(QWidget* parent, const QString& placeholder, int width, int height, int pixels = 0,
                      bool masked = false);

// Adds `w` to a column: `side` pixels of space left and right, `above` and `below` it;
// `align` 0 fills the width, otherwise the widget keeps its own width there.
void pack(QBoxLayout* column, QWidget* w, Qt::Alignment align, int side = 0, int above = 0, int below = 0);

}  // namespace tovra::desktop
