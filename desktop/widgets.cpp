#include "desktop/widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "desktop/style.h"

namespace tovra::desktop {

void set_colour(QWidget* w, const char* colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, QColor(colour));
  p.setColor(QPalette::ButtonText, QColor(colour));
  w->setPalette(p);
}

QLabel* make_label(QWidget* parent, const QString& text, const LabelLook& look) {
  auto* l = new QLabel(text, parent);
  l->setFont(make_font(look.pixels, look.bold));
  if (look.colour) set_colour(l, look.colour);
  l->setTextFormat(Qt::PlainText);  // shop names and error texts are never markup
  if (look.wrap > 0) {
    l->setWordWrap(true);
    l->setMaximumWidth(look.wrap);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  return l;
}

QPushButton* make_button(QWidget* parent, const QString& caption, const ButtonLook& look) {
  auto* b = new QPushButton(caption, parent);
  b->setFont(make_font(look.pixels, look.bold));
  b->setFixedHeight(look.height);
  b->setMinimumWidth(look.width);
  b->setCursor(Qt::PointingHandCursor);
  const ButtonColours& c = look.colours;
  QString text = c.text ? QString("color: %1; ").arg(c.text) : QString();
  b->setStyleSheet(QString("QPushButton { background-color: %1; %2border: none; border-radius: 6px; padding: 0 10px; }"
                           " QPushButton:hover { background-color: %3; }"
                           " QPushButton:disabled { background-color: %1; color: %4; }")
                       .arg(c.face, text, c.hover, MUT));
  return b;
}

QLineEdit* make_entry(QWidget* parent, const QString& placeholder, int width, int height, int pixels, bool masked) {
  auto* e = new QLineEdit(parent);
  e->setPlaceholderText(placeholder);
  e->setFixedSize(width, height);
  if (pixels > 0) e->setFont(make_font(pixels));
  if (masked) {
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet("QLineEdit { lineedit-password-character: 8226; }");  // "•"
  }
  return e;
}

void pack(QBoxLayout* column, QWidget* w, const PackPlace& place) {
  const Qt::Alignment align = place.align;
  if (place.above) column->addSpacing(place.above);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(place.side, 0, place.side, 0);
  row->setSpacing(0);
  // Stretches instead of an alignment flag: an aligned item gets its size hint, which
  // cuts a wrapped label short; between stretches it still gets its height for width.
  // A wrapped label takes the width up to its wrap width before any stretch gets some.
  auto* l = qobject_cast<QLabel*>(w);
  const int stretch = l && l->wordWrap() ? 100 : align ? 0 : 1;
  if (align & (Qt::AlignHCenter | Qt::AlignRight)) row->addStretch(1);
  row->addWidget(w, stretch);
  if (align & (Qt::AlignHCenter | Qt::AlignLeft)) row->addStretch(1);
  column->addLayout(row);
  if (place.below) column->addSpacing(place.below);
}

}  // namespace tovra::desktop
