// Keeping the status screen current: the chip and side cards every 4 s, the phone
// address and its QR code every 10 s, and the user's pick of another address.
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "common/clock.h"
#include "desktop/qr_image.h"
#include "desktop/status_screen.h"
#include "desktop/status_text.h"
#include "desktop/style.h"
#include "desktop/widgets.h"

namespace tovra::desktop {

namespace {

constexpr int REFRESH_MS = 4000;
constexpr int URLS_MS = 10000;
constexpr int QR_SIDE = 220;  // pixels on screen, whatever the symbol's version

void set_chip(QLabel* chip, const Context& ctx) {
  if (ctx.server) {
    chip->setText("● İşləyir");
    chip->setStyleSheet(chip_style(ACC, ACC_DIM));
  } else if (ctx.waiting_for_port) {
    chip->setText(QString("● Port %1 gözlənilir").arg(PORT));
    chip->setStyleSheet(chip_style(AMB, AMB_DIM));
  } else {
    chip->setText("● Dayanıb");
    chip->setStyleSheet(chip_style(RED, RED_DIM));
  }
}

// The cloud card's text from the stored link state and the records waiting for upload.
std::string read_cloud(Store& store, const std::string& today) {
  CloudState cloud;
  cloud.last_push = store.last_push_time();
  cloud.pending = store.pending_push();
  cloud.push_err = store.push_error();
  cloud.site_token = store.site_token();
  if (!cloud.site_token.empty()) cloud.last_pull = store.last_pull_time();
  return cloud_text(cloud, today, SITE_WEB);
}

void empty_row(QWidget* row) {
  for (QWidget* w : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  while (QLayoutItem* item = row->layout()->takeAt(0)) delete item;
}

}  // namespace

void StatusScreen::refresh() {
  Store& store = ctx_.store;
  // Each text is rewritten as soon as it is read: a failing read (a locked or broken
  // database) leaves that text and the ones after it as they were.
  try {
    auto [count, total] = store.today_summary();
    today_->setText(qs(takings_text(count, total)));
    devices_->setText(qs(devices_text(store.devices())));
    cloud_->setText(qs(read_cloud(store, now().substr(0, 10))));
    backups_->setText(qs(backup_text(store.last_backup_time(), store.backup_dir())));
    set_chip(chip_, ctx_);
  } catch (const std::exception&) {
    // Shown as it was; the next pass tries again.
  }
  // One timer, restarted: a direct call from an action never starts a second cycle.
  refresh_timer_->start(REFRESH_MS);
}

void StatusScreen::show_no_address() {
  qr_->clear();
  qr_->setText(WAITING_TEXT);
  set_colour(qr_, AMB);
  qr_->setFont(make_font(15, true));
  url_->setText("");
  url_hint_->setText(qs(url_hint_text(0)));
}

void StatusScreen::show_urls(bool force) {
  try {
    std::vector<std::string> urls = ctx_.server ? ctx_.addresses(*ctx_.server) : std::vector<std::string>{};
    if (force || !urls_shown_ || *urls_shown_ != urls) {
      // Read before anything changes: a failing read leaves the card as it was, and the
      // next pass, seeing the list still new, draws it then.
      const std::string shown = urls.empty() ? std::string() : url_to_show(urls, ctx_.store.shown_address());
      urls_shown_ = urls;
      empty_row(url_buttons_);
      if (urls.empty()) {
        show_no_address();
      } else {
        draw_qr(shown);
        url_->setText(qs(shown));
        url_hint_->setText(qs(url_hint_text(urls.size())));
        if (urls.size() > 1) {
          auto* row = static_cast<QBoxLayout*>(url_buttons_->layout());
          for (size_t i = 0; i < urls.size() && i < 4; ++i) {
            const std::string u = urls[i];
            auto* b = make_button(url_buttons_, qs(url_caption(u)),
                                  {.width = 10, .height = 26, .colours = SECONDARY_BUTTON, .pixels = 11});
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
  urls_timer_->start(URLS_MS);
}

void StatusScreen::draw_qr(const std::string& url) {
  try {
    QImage img = qr_image(qr_encode(url), 2, 8);
    QPixmap pm = QPixmap::fromImage(img).scaled(QR_SIDE, QR_SIDE, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (pm.isNull()) throw std::runtime_error("QR image could not be made");
    qr_->setText("");
    qr_->setPixmap(pm);
  } catch (const std::exception&) {
    qr_->setText(QR_FAILURE_TEXT);  // replaces the picture: no stale code beside a new address
    set_colour(qr_, MUT);
  }
}

void StatusScreen::pick(const std::string& u) {
  try {
    ctx_.store.show_address(u);
  } catch (const std::exception&) {
    return;  // not remembered: the QR code stays as it is
  }
  draw_qr(u);
  url_->setText(qs(u));
}

}  // namespace tovra::desktop
