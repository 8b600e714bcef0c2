// The set-up screen, shown while the shop is not configured: link the shop to its hosted
// account (on a worker thread), or set it up on this PC alone.
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "desktop/app.h"
#include "desktop/one_shot.h"
#include "desktop/style.h"
#include "desktop/widgets.h"

namespace tovra::desktop {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string text_of(const QLineEdit* e) { return e->text().toStdString(); }

// The body of a link attempt's worker thread: one call, one outcome, no widget.
void work(Store& store, const std::string& phone, const std::string& pass,
          const std::shared_ptr<OneShot<LinkOutcome>>& box) {
  try {
    box->put({store.link_site(phone, pass), ""});
  } catch (const ApiError& e) {
    box->put({std::nullopt, e.what()});
  } catch (const std::exception& e) {
    box->put({std::nullopt, failure_type_name(e) + ": " + e.what()});
  }
}

void say(QLabel* l, const QString& text, const char* colour) {
  l->setText(text);
  set_colour(l, colour);
}

// A card's title (16 bold) and its muted hint under it, wrapped at 760 pixels.
void headed(QVBoxLayout* column, QWidget* card, const QString& title, int title_below, const QString& hint,
            int hint_below) {
  pack(column, make_label(card, title, 16, true, TXT), Qt::AlignLeft, 0, 0, title_below);
  pack(column, make_label(card, hint, 12, false, MUT, 760), Qt::AlignLeft, 0, 0, hint_below);
}

}  // namespace

void App::show_setup() {
  clear();
  auto* page = static_cast<QVBoxLayout*>(body->layout());

  pack(page, make_label(body, "🥙  Velmora Tovra — kompüter", 24, true, TXT), Qt::AlignLeft);
  pack(page,
       make_label(body,
                  "Kassanın bazası bu kompüterdə olacaq: internet olmasa da satış, mallar, hesabat və gün sonu "
                  "işləyir. Telefon və planşet Wi-Fi ilə qoşulur.",
                  13, false, MUT, 780),
       Qt::AlignLeft, 0, 4, 16);

  // Card 1: link to the hosted account.
  QFrame* c1 = card(body);
  auto* l1 = new QVBoxLayout(c1);
  l1->setContentsMargins(22, 18, 22, 18);
  l1->setSpacing(0);
  headed(l1, c1, "1. Online hesabınıza bağlayın (bir dəfə, internet lazımdır)", 4,
         qs(SITE_WEB) + "-dakı nömrə və şifrə. Mallar, işçilər (PIN-lər) və ayarlar bu kompüterə köçürülür.", 12);
  auto* row = new QWidget(c1);
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(0);
  link_ph = make_entry(row, "Telefon: 050 123 45 67", 260, 42, 14);
  link_pw = make_entry(row, "Şifrə", 220, 42, 14, true);
  btn = make_button(row, "Bağla və köçür",
                    {.width = 170, .height = 42, .face = ACC, .hover = "#22b866", .text = "#06210f", .pixels = 14,
                     .bold = true});
  rl->addWidget(link_ph);
  rl->addSpacing(10);
  rl->addWidget(link_pw);
  rl->addSpacing(10);
  rl->addWidget(btn);
  rl->addStretch(1);
  l1->addWidget(row);
  msg = make_label(c1, "", 13, false, MUT, 760);
  pack(l1, msg, Qt::AlignLeft, 0, 10);
  page->addWidget(c1);
  connect(btn, &QPushButton::clicked, this, &App::go);
  // Return starts a link from the password entry only, never from the phone entry.
  connect(link_pw, &QLineEdit::returnPressed, this, &App::go);

  // Card 2: set up on this PC alone.
  page->addSpacing(14);
  QFrame* c2 = card(body);
  auto* l2 = new QVBoxLayout(c2);
  l2->setContentsMargins(22, 16, 22, 14);
  l2->setSpacing(0);
  headed(l2, c2, "2. və ya — hesabsız, yalnız bu kompüterdə başlayın", 2,
         "İnternet lazım deyil. Nömrə və şifrə — telefon / planşet kassaya girəndə lazımdır, PIN — sahibin kodu.", 10);
  auto* grid_frame = new QWidget(c2);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 4, 0, 4);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  e_biz = make_entry(grid_frame, "Obyektin adı (məs. Möhtəşəm Tovra)", 250, 38);
  e_own = make_entry(grid_frame, "Sahibin adı", 170, 38);
  e_ph = make_entry(grid_frame, "Telefon: 050 123 45 67", 190, 38);
  e_pw = make_entry(grid_frame, "Şifrə (6+)", 150, 38, 0, true);
  e_pin = make_entry(grid_frame, "PIN (4 rəqəm)", 130, 38, 0, true);
  auto* local = make_button(grid_frame, "Kompüterdə başla",
                            {.width = 190, .height = 38, .face = "#24302a", .hover = "#2f3d36", .pixels = 13,
                             .bold = true});
  grid->addWidget(e_biz, 0, 0, Qt::AlignLeft);
  grid->addWidget(e_own, 0, 1, Qt::AlignLeft);
  grid->addWidget(e_ph, 0, 2, Qt::AlignLeft);
  grid->addWidget(e_pw, 1, 0, Qt::AlignLeft);
  grid->addWidget(e_pin, 1, 1, Qt::AlignLeft);
  grid->addWidget(local, 1, 2, Qt::AlignLeft);
  grid->setColumnStretch(3, 1);
  l2->addWidget(grid_frame);
  msg2 = make_label(c2, "", 13, false, MUT, 760);
  pack(l2, msg2, Qt::AlignLeft, 0, 6);
  page->addWidget(c2);
  connect(local, &QPushButton::clicked, this, &App::go_local);

  page->addStretch(1);
  link_ph->setFocus();
}

void App::go() {
  // One attempt at a time: Return in the password entry while the button is disabled
  // would start a second link racing the first for the same account.
  if (!btn || !btn->isEnabled()) return;
  btn->setEnabled(false);
  say(msg, "Saytla əlaqə qurulur...", MUT);
  auto box = std::make_shared<OneShot<LinkOutcome>>();
  std::thread(work, std::ref(store), text_of(link_ph), text_of(link_pw), box).detach();
  poll(box);
}

void App::poll(std::shared_ptr<OneShot<LinkOutcome>> box) {
  if (!btn) return;  // the screen was replaced: the chain ends, no widget is touched
  std::optional<LinkOutcome> out = box->get();
  if (!out) {
    // Tied to the button, so a screen replaced meanwhile cancels the next look.
    QTimer::singleShot(200, btn, [this, box] { poll(box); });
    return;
  }
  btn->setEnabled(true);
  if (!out->r) {
    say(msg, "✗ " + qs(out->e), RED);
    return;
  }
  const Json& r = *out->r;
  setup_done(QString("✓ %1 bağlandı.\n\nKöçürüldü: %2 mal, %3 işçi.\n\nBundan sonra internet lazım deyil.")
                 .arg(qs(r.value("biz", std::string())))
                 .arg(r.value("products", std::int64_t{0}))
                 .arg(r.value("staff", std::int64_t{0})));
}

void App::go_local() {
  try {
    store.setup_local(text_of(e_biz), text_of(e_own), text_of(e_ph), text_of(e_pw), text_of(e_pin));
  } catch (const ApiError& e) {
    say(msg2, "✗ " + qs(e.what()), RED);
    return;
  } catch (const std::exception&) {
    // Not a refusal: nothing to tell the owner; the screen stays as it is.
    return;
  }
  setup_done("✓ Obyekt yaradıldı.\n\nMalları kassada (Ayarlar → Mallar) əlavə edin.");
}

void App::setup_done(const QString& text) {
  QMessageBox::information(this, TITLE, text);
  start_server();  // its own error box when the port is taken; the status screen follows anyway
  show_main();
}

}  // namespace tovra::desktop
