#include "desktop/style.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QStyleFactory>

namespace tovra::desktop {

QStringList window_font_families() {
#ifdef _WIN32
  return {"Segoe UI", "Segoe UI Emoji", "Segoe UI Symbol"};
#else
  // Noto Sans has the letters and "₼"; the colour emoji come before Symbols2, which has
  // plain outlines of a few of them; Math has "⇅".
  return {"Noto Sans", "Noto Color Emoji", "Noto Sans Symbols2", "Noto Sans Math"};
#endif
}

void set_dark_appearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  // The toolkit's neutral dark scheme; the screens colour their own widgets on top of it.
  QPalette p;
  const QColor window(0x24, 0x24, 0x24), base(0x34, 0x36, 0x38), text(0xdc, 0xe4, 0xee);
  const QColor disabled(0x7f, 0x7f, 0x7f), highlight(0x1f, 0x6a, 0xa5), button(0x3a, 0x3a, 0x3a);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, highlight.lighter(150));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  app.setPalette(p);
  QFont f = app.font();
  f.setFamilies(window_font_families());
  app.setFont(f);
}

QFont make_font(int pixels, bool bold) {
  QFont f = QApplication::font();
  f.setFamilies(window_font_families());
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QFrame* make_card(QWidget* parent) {
  auto* f = new QFrame(parent);
  // The selector keeps the look on the card itself, not on the widgets inside it.
  f->setObjectName("card");
  f->setStyleSheet(QString("QFrame#card { background-color: %1; border: 1px solid %2; border-radius: 16px; }")
                       .arg(CARD, LINE));
  return f;
}

QString chip_style(const char* fg, const char* bg) {
  return QString("QLabel { color: %1; background-color: %2; border-radius: 10px; padding: 4px 12px; }").arg(fg, bg);
}

}  // namespace tovra::desktop
