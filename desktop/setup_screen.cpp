#include "desktop/setup_screen.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "common/api_error.h"
#include "desktop/boxes.h"
#include "desktop/one_shot.h"
#include "desktop/poll.h"
#include "desktop/style.h"
#include "desktop/widgets.h"

namespace tovra::desktop {

// What a link attempt's worker hands over: the result record of link_site, or the text
// of its failure.
struct LinkOutcome {
  std::optional<Json> r;
  std::string e;
};

namespace {

std::string text_of(const QLineEdit* e) { return e->text().toStdString(); }

// The body of a link attempt's worker thread: one call, one outcome, no widget.
void link_work(Store& store, const std::string& phone, const std::string& pass, OneShot<LinkOutcome>& box) {
  try {
    box.put({store.link_site(phone, pass), ""});
  } catch (const ApiError& e) {
    box.put({std::nullopt, e.what()});
  } catch (const std::exception& e) {
    box.put({std::nullopt, failure_type_name(e) + ": " + e.what()});
  }
}

constexpr int CARD_WRAP = 760;  // the cards' texts wrap at this width

void say(QLabel* l, const QString& text, const char* colour) {
  l->setText(text);
  set_colour(l, colour);
}

// A card's column: the widgets one under the other, 22 pixels from its sides.
QVBoxLayout* card_column(QFrame* card, int above, int below) {
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(22, above, 22, below);
  column->setSpacing(0);
  return column;
}

// A card's title and its hint under it.
void headed(QVBoxLayout* column, QWidget* card, const QString& title, int title_below, const QString& hint,
            int hint_below) {
  pack(column, make_label(card, title, CARD_TITLE), {.align = Qt::AlignLeft, .below = title_below});
  pack(column, make_label(card, hint, HINT.wrapped(CARD_WRAP)), {.align = Qt::AlignLeft, .below = hint_below});
}

}  // namespace

SetupScreen::SetupScreen(Context& ctx, std::function<void()> ready, QWidget* parent)
    : QWidget(parent), ctx_(ctx), ready_(std::move(ready)) {
  setObjectName("setup_screen");
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  build_heading(page);
  page->addWidget(build_link_card());
  page->addSpacing(14);
  page->addWidget(build_local_card());
  page->addStretch(1);
  link_phone_->setFocus();
}

void SetupScreen::build_heading(QVBoxLayout* page) {
  pack(page, make_label(this, "🥙  Velmora Tovra — kompüter", HEADING), {.align = Qt::AlignLeft});
  pack(page,
       make_label(this,
                  "Kassanın bazası bu kompüterdə olacaq: internet olmasa da satış, mallar, hesabat və gün sonu "
                  "işləyir. Telefon və planşet Wi-Fi ilə qoşulur.",
                  MESSAGE.wrapped(780)),
       {.align = Qt::AlignLeft, .above = 4, .below = 16});
}

QWidget* SetupScreen::build_link_card() {
  QFrame* card = make_card(this);
  QVBoxLayout* column = card_column(card, 18, 18);
  headed(column, card, "1. Online hesabınıza bağlayın (bir dəfə, internet lazımdır)", 4,
         qs(SITE_WEB) + "-dakı nömrə və şifrə. Mallar, işçilər (PIN-lər) və ayarlar bu kompüterə köçürülür.", 12);
  auto* row = new QWidget(card);
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(0);
  link_phone_ = make_entry(row, "Telefon: 050 123 45 67", 260, 42, 14);
  link_phone_->setObjectName("link_phone");
  link_password_ = make_entry(row, "Şifrə", 220, 42, 14, true);
  link_password_->setObjectName("link_password");
  link_button_ = make_button(row, "Bağla və köçür",
                             {.width = 170, .height = 42, .colours = ACCENT_BUTTON, .pixels = 14, .bold = true});
  link_button_->setObjectName("link_button");
  rl->addWidget(link_phone_);
  rl->addSpacing(10);
  rl->addWidget(link_password_);
  rl->addSpacing(10);
  rl->addWidget(link_button_);
  rl->addStretch(1);
  column->addWidget(row);
  link_message_ = make_label(card, "", MESSAGE.wrapped(CARD_WRAP));
  link_message_->setObjectName("link_message");
  pack(column, link_message_, {.align = Qt::AlignLeft, .above = 10});
  connect(link_button_, &QPushButton::clicked, this, &SetupScreen::go);
  // Return starts a link from the password entry only, never from the phone entry.
  connect(link_password_, &QLineEdit::returnPressed, this, &SetupScreen::go);
  return card;
}

QWidget* SetupScreen::build_local_card() {
  QFrame* card = make_card(this);
  QVBoxLayout* column = card_column(card, 16, 14);
  headed(column, card, "2. və ya — hesabsız, yalnız bu kompüterdə başlayın", 2,
         "İnternet lazım deyil. Nömrə və şifrə — telefon / planşet kassaya girəndə lazımdır, PIN — sahibin kodu.", 10);
  auto* grid_frame = new QWidget(card);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 4, 0, 4);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  auto entry = [&](const char* name, const char* placeholder, int width, bool masked = false) {
    QLineEdit* e = make_entry(grid_frame, placeholder, width, 38, 0, masked);
    e->setObjectName(name);
    return e;
  };
  shop_name_ = entry("shop_name", "Obyektin adı (məs. Möhtəşəm Tovra)", 250);
  owner_name_ = entry("owner_name", "Sahibin adı", 170);
  owner_phone_ = entry("owner_phone", "Telefon: 050 123 45 67", 190);
  owner_password_ = entry("owner_password", "Şifrə (6+)", 150, true);
  owner_pin_ = entry("owner_pin", "PIN (4 rəqəm)", 130, true);
  auto* local = make_button(grid_frame, "Kompüterdə başla",
                            {.width = 190, .height = 38, .colours = SECONDARY_BUTTON, .bold = true});
  local->setObjectName("local_button");
  grid->addWidget(shop_name_, 0, 0, Qt::AlignLeft);
  grid->addWidget(owner_name_, 0, 1, Qt::AlignLeft);
  grid->addWidget(owner_phone_, 0, 2, Qt::AlignLeft);
  grid->addWidget(owner_password_, 1, 0, Qt::AlignLeft);
  grid->addWidget(owner_pin_, 1, 1, Qt::AlignLeft);
  grid->addWidget(local, 1, 2, Qt::AlignLeft);
  grid->setColumnStretch(3, 1);
  column->addWidget(grid_frame);
  local_message_ = make_label(card, "", MESSAGE.wrapped(CARD_WRAP));
  local_message_->setObjectName("local_message");
  pack(column, local_message_, {.align = Qt::AlignLeft, .above = 6});
  connect(local, &QPushButton::clicked, this, &SetupScreen::go_local);
  return card;
}

void SetupScreen::go() {
  // One attempt at a time: Return in the password entry while the button is disabled
  // would start a second link racing the first for the same account.
  if (!link_button_->isEnabled()) return;
  link_button_->setEnabled(false);
  say(link_message_, "Saytla əlaqə qurulur...", MUT);
  auto box = std::make_shared<OneShot<LinkOutcome>>();
  ctx_.workers.run([&store = ctx_.store, phone = text_of(link_phone_), pass = text_of(link_password_), box] {
    link_work(store, phone, pass, *box);
  });
  poll<LinkOutcome>(this, box, [this](const LinkOutcome& out) { linked(out); });
}

void SetupScreen::linked(const LinkOutcome& out) {
  link_button_->setEnabled(true);
  if (!out.r) {
    say(link_message_, "✗ " + qs(out.e), RED);
    return;
  }
  const Json& r = *out.r;
  done(QString("✓ %1 bağlandı.\n\nKöçürüldü: %2 mal, %3 işçi.\n\nBundan sonra internet lazım deyil.")
           .arg(qs(r.value("biz", std::string())))
           .arg(r.value("products", std::int64_t{0}))
           .arg(r.value("staff", std::int64_t{0})));
}

void SetupScreen::go_local() {
  try {
    ctx_.store.setup_local(text_of(shop_name_), text_of(owner_name_), text_of(owner_phone_),
                           text_of(owner_password_), text_of(owner_pin_));
  } catch (const ApiError& e) {
    say(local_message_, "✗ " + qs(e.what()), RED);
    return;
  } catch (const std::exception&) {
    // Not a refusal: nothing to tell the owner; the screen stays as it is.
    return;
  }
  done("✓ Obyekt yaradıldı.\n\nMalları kassada (Ayarlar → Mallar) əlavə edin.");
}

void SetupScreen::done(const QString& text) {
  tell(window(), QMessageBox::Information, text);
  ready_();  // replaces this screen: nothing of it is touched afterwards
}

}  // namespace tovra::desktop
