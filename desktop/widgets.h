#pragma once
// Small builders for the screens' widgets: labels, buttons and entries with the sizes,
// fonts and colours the screens give them.
#include <QString>
#include <Qt>

#include "desktop/style.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tovra::desktop {

// A plain-text label drawn in `look`.
QLabel* make_label(QWidget* parent, const QString& text, const LabelLook& look);

// Sets the text colour of a label or button.
void set_colour(QWidget* w, const char* colour);

QPushButton* make_button(QWidget* parent, const QString& caption, const ButtonLook& look);

// An entry of a fixed size with a placeholder; `masked` shows every character as "•".
// `pixels` 0 keeps the toolkit's entry font.
QLineEdit* make_entry(QWidget* parent, const QString& placeholder, int width, int height, int pixels = 0,
                      bool masked = false);

// Where `pack` puts a widget in its column: `side` pixels of space left and right of it,
// `above` and `below` it; no `align` fills the width, otherwise the widget keeps its own
// width there.
struct PackPlace {
  Qt::Alignment align = {};
  int side = 0;
  int above = 0;
  int below = 0;
};
void pack(QBoxLayout* column, QWidget* w, const PackPlace& place);

}  // namespace tovra::desktop
