#include "desktop/boxes.h"

#include <QPushButton>

#include "desktop/style.h"

namespace tovra::desktop {

namespace {

// Runs a box over `parent` with the standard buttons `buttons`; the answer.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, TITLE, text, buttons, parent);
  // The toolkit's own captions are English without a translation loaded.
  if (auto* b = box.button(QMessageBox::Yes)) b->setText(YES_CAPTION);
  if (auto* b = box.button(QMessageBox::No)) b->setText(NO_CAPTION);
  if (auto* b = box.button(QMessageBox::Ok)) b->setText("OK");
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void tell(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  run_box(parent, icon, text, QMessageBox::Ok);
}

bool ask(QWidget* parent, const QString& text) {
  return run_box(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace tovra::desktop
