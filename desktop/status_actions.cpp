// The status screen's four actions: the test print, the upload now, the re-link dialog
// and the backup now. Each reports in a box titled TITLE over the window; the re-link
// shows its refusals inside its own dialog.
#include <memory>
#include <optional>

#include "common/api_error.h"
#include "common/base64.h"
#include "desktop/boxes.h"
#include "desktop/one_shot.h"
#include "desktop/poll.h"
#include "desktop/relink_dialog.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"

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
  // A link made uploads what waits at once, with the upload's own box.
  auto* dlg = new RelinkDialog(ctx_.store, [this] { push_now(); }, window());
  dlg->show_modal();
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
