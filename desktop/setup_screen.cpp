// The set-up screen, shown while the shop is not configured.
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/style.h"

namespace tovra::desktop {

// A plain card until the set-up forms are built.
void App::show_setup() {
  clear();
  QFrame* c = card(body);
  auto* layout = new QVBoxLayout(c);
  layout->setContentsMargins(22, 18, 22, 18);
  auto* title = new QLabel("Quraşdırma", c);
  title->setFont(make_font(16, true));
  title->setStyleSheet(QString("color: %1;").arg(TXT));
  layout->addWidget(title);
  body->layout()->addWidget(c);
  static_cast<QVBoxLayout*>(body->layout())->addStretch(1);
}

}  // namespace tovra::desktop
