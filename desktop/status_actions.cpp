// The status screen's four actions: the test print, the upload now, the re-link dialog
// and the backup now. Each reports in a box titled TITLE over the window; the re-link
// shows its refusals inside its own dialog.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "common/api_error.h"
#include "desktop/boxes.h"
#include "desktop/one_shot.h"
#include "desktop/poll.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "common/base64.h"
#include "common/phone.h"

namespace tovra::desktop {

namespace {

// What an upload worker hands over: the sales the hosted edition confirmed, or the
// message of the failure.
struct PushOutcome {
  std::optional<std::int64_t> n;
  std::string e;
};

void push_work(Store& store, OneShot<PushOutcome>& box) {
  try {
    box.put({store.push_site(VERSION), ""});
  } catch (const std::exception& e) {
    box.put({std::nullopt, e.what()});
  } catch (...) {
    box.put({std::nullopt, ""});  // the press still gets its box
  }
}

}  // namespace

void StatusScreen::test_print() {
  // The menu shows "(printer tapılmadı)" when nothing is listed: no name then, so the
  // job goes to the stored choice, else the default printer.
  const std::string entry = printer_entry();
  const std::string name = entry.find('(') == std::string::npos ? entry : "";
  try {
    Json job = Json::object();
    job["data"] = base64_encode(Store::test_receipt());
    job["printer"] = name;
    ctx_.store.print_raw(job);
  } catch (const std::exception& e) {
    tell(window(), QMessageBox::Critical, qs(e.what()));
    return;
  }
  tell(window(), QMessageBox::Information, "✓ Sınaq çeki printerə göndərildi.");
}

void StatusScreen::push_now() {
  auto box = std::make_shared<OneShot<PushOutcome>>();
  ctx_.workers.run([&store = ctx_.store, box] { push_work(store, *box); });
  poll<PushOutcome>(this, box, [this](const PushOutcome& out) {
    if (out.n)
      tell(window(), QMessageBox::Information,
           QString("✓ Göndərildi (%1 satış). Telefonda %2-da görünür.").arg(*out.n).arg(SITE_WEB));
    else
      tell(window(), QMessageBox::Warning, "Göndərilmədi: " + qs(out.e));
    refresh();
  });
}

void StatusScreen::relink() {
  auto* dlg = new QDialog(window());
  dlg->setObjectName("relink_dialog");
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle("Hesaba bağla");
  QPalette p = dlg->palette();
  p.setColor(QPalette::Window, QColor(BG));
  dlg->setPalette(p);
  dlg->setAutoFillBackground(true);

  auto* col = new QVBoxLayout(dlg);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  pack(col, make_label(dlg, "Online hesabın nömrəsi və şifrəsi", 15, true, TXT), Qt::AlignLeft, 20, 18, 2);
  pack(col,
       make_label(dlg, "Kompüterdəki mallar, satışlar və işçilər dəyişmir — yalnız sayta göndəriş bərpa olunur.", 12,
                  false, MUT, 380),
       Qt::AlignLeft, 20);
  QLineEdit* ph = make_entry(dlg, "Telefon", 380, 38);
  ph->setObjectName("relink_phone");
  ph->setText(qs(phone_show(ctx_.store.meta("phone"))));
  pack(col, ph, Qt::AlignHCenter, 20, 12, 6);
  QLineEdit* pw = make_entry(dlg, "Şifrə", 380, 38, 0, true);
  pw->setObjectName("relink_password");
  pack(col, pw, Qt::AlignHCenter, 20);
  QLabel* msg = make_label(dlg, "", 12, false, RED, 380);
  msg->setObjectName("relink_message");
  pack(col, msg, Qt::AlignHCenter, 20, 6, 0);
  QPushButton* go = make_button(dlg, "Bağla", ButtonLook{0, 38, ACC, "#22b866", "#06210f"});
  go->setObjectName("relink_confirm");
  // Return confirms only in the password entry, and only once: no default button.
  go->setAutoDefault(false);
  go->setDefault(false);
  pack(col, go, {}, 20, 16, 16);
  col->addStretch(1);

  // The hosted edition is asked on the UI thread: the window waits for its answer (at
  // most the client's time-out). Refusals stay in the dialog with the entries as typed.
  auto ok = [this, dlg, ph, pw, msg] {
    try {
      ctx_.store.link_site(ph->text().toStdString(), pw->text().toStdString(), false);
    } catch (const ApiError& e) {
      msg->setText("✗ " + qs(e.what()));
      return;
    } catch (const std::exception&) {
      return;  // not a refusal: nothing to tell, the dialog stays as it is
    }
    dlg->close();
    push_now();
  };
  connect(go, &QPushButton::clicked, dlg, ok);
  connect(pw, &QLineEdit::returnPressed, dlg, ok);

  // Above the main window and taking all of the program's input while it is open.
  dlg->setWindowModality(Qt::ApplicationModal);
  dlg->resize(420, 300);
  dlg->show();
  pw->setFocus();
}

void StatusScreen::do_backup() {
  try {
    const std::string path = ctx_.store.backup();
    tell(window(), QMessageBox::Information, "Nüsxə alındı:\n" + qs(path));
  } catch (const std::exception& e) {
    tell(window(), QMessageBox::Critical, "Nüsxə alınmadı: " + qs(e.what()));
  }
  refresh();
}

}  // namespace tovra::desktop
