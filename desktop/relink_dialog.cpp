#include "desktop/relink_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/api_error.h"
#include "common/phone.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "store/store.h"

namespace tovra::desktop {

namespace {

constexpr int ENTRY_WIDTH = 380;  // the entries, and the width the texts wrap at

}  // namespace

RelinkDialog::RelinkDialog(Store& store, std::function<void()> linked, QWidget* parent)
    : QDialog(parent), store_(store), linked_(std::move(linked)) {
  setObjectName("relink_dialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Hesaba bağla");
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(BG));
  setPalette(p);
  setAutoFillBackground(true);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  pack(col, make_label(this, "Online hesabın nömrəsi və şifrəsi", {.pixels = 15, .bold = true, .colour = TXT}),
       {.align = Qt::AlignLeft, .side = 20, .above = 18, .below = 2});
  pack(col,
       make_label(this, "Kompüterdəki mallar, satışlar və işçilər dəyişmir — yalnız sayta göndəriş bərpa olunur.",
                  HINT.wrapped(ENTRY_WIDTH)),
       {.align = Qt::AlignLeft, .side = 20});
  phone_ = make_entry(this, "Telefon", ENTRY_WIDTH, 38);
  phone_->setObjectName("relink_phone");
  phone_->setText(qs(phone_show(store_.owner_phone())));
  pack(col, phone_, {.align = Qt::AlignHCenter, .side = 20, .above = 12, .below = 6});
  password_ = make_entry(this, "Şifrə", ENTRY_WIDTH, 38, 0, true);
  password_->setObjectName("relink_password");
  pack(col, password_, {.align = Qt::AlignHCenter, .side = 20});
  message_ = make_label(this, "", {.pixels = 12, .colour = RED, .wrap = ENTRY_WIDTH});
  message_->setObjectName("relink_message");
  pack(col, message_, {.align = Qt::AlignHCenter, .side = 20, .above = 6});
  QPushButton* go = make_button(this, "Bağla", {.height = 38, .colours = ACCENT_BUTTON});
  go->setObjectName("relink_confirm");
  // Return confirms only in the password entry, and only once: no default button.
  go->setAutoDefault(false);
  go->setDefault(false);
  pack(col, go, {.side = 20, .above = 16, .below = 16});
  col->addStretch(1);

  connect(go, &QPushButton::clicked, this, &RelinkDialog::confirm);
  connect(password_, &QLineEdit::returnPressed, this, &RelinkDialog::confirm);
}

void RelinkDialog::show_modal() {
  setWindowModality(Qt::ApplicationModal);
  resize(420, 300);
  show();
  password_->setFocus();
}

void RelinkDialog::confirm() {
  // The hosted edition is asked on the UI thread: the window waits for its answer (at
  // most the client's time-out). Refusals stay in the dialog with the entries as typed.
  try {
    store_.link_site(phone_->text().toStdString(), password_->text().toStdString(), false);
  } catch (const ApiError& e) {
    message_->setText("✗ " + qs(e.what()));
    return;
  } catch (const std::exception&) {
    return;  // not a refusal: nothing to tell, the dialog stays as it is
  }
  close();  // deleted later, by the event loop: this call still finishes
  linked_();
}

}  // namespace tovra::desktop
