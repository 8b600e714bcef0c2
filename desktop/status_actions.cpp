// The status screen's four actions: the test print, the upload now, the re-link dialog
// and the backup now. Each reports in a box titled TITLE over the window; the re-link
// shows its refusals inside its own dialog.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <thread>

#include "desktop/app.h"
#include "desktop/one_shot.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "store/base64.h"
#include "store/phone.h"

namespace tovra::desktop {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int POLL_MS = 200;

// What an upload worker hands over: the sales the hosted edition confirmed, or the
// message of the failure.
struct PushOutcome {
  std::optional<std::int64_t> n;
  std::string e;
};

void push_work(Store& store, const std::shared_ptr<OneShot<PushOutcome>>& box) {
  try {
    box->put({store.push_site(VERSION), ""});
  } catch (const std::exception& e) {
    box->put({std::nullopt, e.what()});
  } catch (...) {
    box->put({std::nullopt, ""});  // the press still gets its box
  }
}

// Looks at one press's hand-over now and every 200 ms until it holds the outcome. The
// timer belongs to the window, so a window destroyed meanwhile ends the chain.
void push_poll(App* app, std::shared_ptr<OneShot<PushOutcome>> box) {
  std::optional<PushOutcome> out = box->get();
  if (!out) {
    QTimer::singleShot(POLL_MS, app, [app, box] { push_poll(app, box); });
    return;
  }
  if (out->n)
    QMessageBox::information(app, TITLE,
                             QString("✓ Göndərildi (%1 satış). Telefonda %2-da görünür.").arg(*out->n).arg(SITE_WEB));
  else
    QMessageBox::warning(app, TITLE, "Göndərilmədi: " + qs(out->e));
  app->refresh();
}

}  // namespace

void App::test_print() {
  // The menu shows "(printer tapılmadı)" when nothing is listed: no name then, so the
  // job goes to the stored choice, else the default printer.
  const std::string name = pr_var.find('(') == std::string::npos ? pr_var : "";
  try {
    Json job = Json::object();
    job["data"] = base64_encode(Store::test_receipt());
    job["printer"] = name;
    store.print_raw(job);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, TITLE, qs(e.what()));
    return;
  }
  QMessageBox::information(this, TITLE, "✓ Sınaq çeki printerə göndərildi.");
}

void App::push_now() {
  auto box = std::make_shared<OneShot<PushOutcome>>();
  std::thread(push_work, std::ref(store), box).detach();
  push_poll(this, box);
}

void App::relink() {
  auto* dlg = new QDialog(this);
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
  ph->setText(qs(phone_show(store.meta("phone"))));
  pack(col, ph, Qt::AlignHCenter, 20, 12, 6);
  QLineEdit* pw = make_entry(dlg, "Şifrə", 380, 38, 0, true);
  pack(col, pw, Qt::AlignHCenter, 20);
  QLabel* msg = make_label(dlg, "", 12, false, RED, 380);
  pack(col, msg, Qt::AlignHCenter, 20, 6, 0);
  QPushButton* go = make_button(dlg, "Bağla", ButtonLook{0, 38, ACC, "#22b866", "#06210f"});
  // Return confirms only in the password entry, and only once: no default button.
  go->setAutoDefault(false);
  go->setDefault(false);
  pack(col, go, {}, 20, 16, 16);
  col->addStretch(1);

  // The hosted edition is asked on the UI thread: the window waits for its answer (at
  // most the client's time-out). Refusals stay in the dialog with the entries as typed.
  auto ok = [this, dlg, ph, pw, msg] {
    try {
      store.link_site(ph->text().toStdString(), pw->text().toStdString(), false);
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

void App::do_backup() {
  try {
    const std::string path = store.backup();
    QMessageBox::information(this, TITLE, "Nüsxə alındı:\n" + qs(path));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, TITLE, "Nüsxə alınmadı: " + qs(e.what()));
  }
  refresh();
}

}  // namespace tovra::desktop
