// Keeping the status screen current: the chip and side cards every 4 s, the phone
// address and its QR code every 10 s, and the user's pick of another address.
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "desktop/app.h"
#include "desktop/qr_image.h"
#include "desktop/status_text.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "store/clock.h"

namespace tovra::desktop {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr int REFRESH_MS = 4000;
constexpr int URLS_MS = 10000;
constexpr int QR_SIDE = 220;  // pixels on screen, whatever the symbol's version

void set_chip(QLabel* chip, bool running) {
  const char* fg = running ? ACC : RED;
  const char* bg = running ? "#0f2a1b" : "#2a0f0f";
  chip->setText(running ? "● İşləyir" : "● Dayanıb");
  chip->setStyleSheet(
      QString("QLabel { color: %1; background-color: %2; border-radius: 10px; padding: 4px 12px; }").arg(fg, bg));
}

// The cloud card's text from the stored link state and the records waiting for upload.
std::string read_cloud(Store& store, const std::string& today) {
  CloudState cloud;
  cloud.last_push = store.meta("last_push");
  cloud.pending = store.pending_push();
  cloud.push_err = store.meta("push_err");
  cloud.site_token = store.meta("site_token");
  if (!cloud.site_token.empty()) cloud.last_pull = store.meta("last_pull");
  return cloud_text(cloud, today, SITE_WEB);
}

}  // namespace

void App::refresh() {
  if (!today_lbl) return;  // the screen is gone: the cycle ends
  // Each text is rewritten as soon as it is read: a failing read (a locked or broken
  // database) leaves that text and the ones after it as they were.
  try {
    auto [count, total] = store.today_summary();
    today_lbl->setText(qs(takings_text(count, total)));
    dev_lbl->setText(qs(devices_text(store.devices())));
    net_lbl->setText(qs(read_cloud(store, now().substr(0, 10))));
    bk_lbl->setText(qs(backup_text(store.meta("last_backup"), store.backup_dir())));
    set_chip(chip, server != nullptr);
  } catch (const std::exception&) {
    // Shown as it was; the next pass tries again.
  }
  // One timer, restarted: a direct call from an action never starts a second cycle.
  refresh_timer->start(REFRESH_MS);
}

void App::_show_urls() {
  if (!url_lbl) return;  // the screen is gone: the cycle ends
  try {
    std::vector<std::string> urls = server ? urls_of(*server) : std::vector<std::string>{};
    if (!_urls_shown || *_urls_shown != urls) {
      // Read before anything changes: a failing read leaves the card as it was, and the
      // next pass, seeing the list still new, draws it then.
      const std::string shown = urls.empty() ? std::string() : url_to_show(urls, store.meta("qr_url"));
      _urls_shown = urls;
      for (QWidget* w : url_box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
      QLayoutItem* item;
      while ((item = url_box->layout()->takeAt(0))) delete item;
      if (urls.empty()) {
        _qr.reset();
        qr_lbl->clear();
        qr_lbl->setText(WAITING_TEXT);
        set_colour(qr_lbl, AMB);
        qr_lbl->setFont(make_font(15, true));
        url_lbl->setText("");
        url_hint->setText(qs(url_hint_text(0)));
      } else {
        _draw_qr(shown);
        url_lbl->setText(qs(shown));
        url_hint->setText(qs(url_hint_text(urls.size())));
        if (urls.size() > 1) {
          auto* row = static_cast<QBoxLayout*>(url_box->layout());
          for (size_t i = 0; i < urls.size() && i < 4; ++i) {
            const std::string u = urls[i];
            auto* b = make_button(url_box, qs(url_caption(u)),
                                  {.width = 10, .height = 26, .face = "#24302a", .hover = "#2f3d36", .pixels = 11});
            row->addSpacing(3);
            row->addWidget(b);
            row->addSpacing(3);
            connect(b, &QPushButton::clicked, this, [this, u] { pick(u); });
          }
        }
      }
    }
  } catch (const std::exception&) {
    // The card stays as it was; the next check tries again.
  }
  urls_timer->start(URLS_MS);
}

void App::_draw_qr(const std::string& url) {
  try {
    QImage img = qr_image(qr_encode(url), 2, 8);
    QPixmap pm = QPixmap::fromImage(img).scaled(QR_SIDE, QR_SIDE, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (pm.isNull()) throw std::runtime_error("QR image could not be made");
    _qr = pm;
    qr_lbl->setText("");
    qr_lbl->setPixmap(*_qr);
  } catch (const std::exception&) {
    _qr.reset();
    qr_lbl->setText(QR_FAILURE_TEXT);  // replaces the picture: no stale code beside a new address
    set_colour(qr_lbl, MUT);
  }
}

void App::pick(const std::string& u) {
  try {
    store.set_meta("qr_url", u);
  } catch (const std::exception&) {
    return;  // not remembered: the QR code stays as it is
  }
  _draw_qr(u);
  url_lbl->setText(qs(u));
}

}  // namespace tovra::desktop
