#include "desktop/style.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QStyleFactory>

#include "platform/ui_fonts.h"

namespace tovra::desktop {

void set_dark_appearance(QApplication& app) {
  app.setStyle(QStyleFactory::create("Fusion"));
  // The toolkit's neutral dark scheme; the screens colour their own widgets on top of it.
  QPalette p;
  const QColor window(0x24, 0x24, 0x24), base(0x34, 0x36, 0x38), text(0xdc, 0xe4, 0xee);
  const QColor disabled(0x7f, 0x7f, 0x7f), highlight(0x1f, 0x6a, 0xa5);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::Link, highlight.lighter(150));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  app.setPalette(p);
  std::vector<std::string> families = platform::ui_font_families();
  if (!families.empty()) {
    QFont f = app.font();
    QStringList names;
    for (const auto& family : families) names << QString::fromStdString(family);
    f.setFamilies(names);
    app.setFont(f);
  }
}

QFont make_font(int pixels, bool bold) {
  QFont f = QApplication::font();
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

}  // namespace tovra::desktop
